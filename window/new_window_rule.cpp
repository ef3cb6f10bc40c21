/*
 * Grants a new window only for a recent, unspent gesture and a web address. A later gesture
 * replaces the earlier one, so several clicks in a row do not add up to several requests.
 */
#include "window/new_window_rule.h"

#include <cctype>

void CNewWindowRule::OnUserGesture(Clock::time_point now)
{
    m_gesture = now;
}

bool CNewWindowRule::Allow(const std::string& strUrl, Clock::time_point now)
{
    // A gesture exactly 5 seconds old still counts; a time before the gesture does not.
    if (!m_gesture || now < *m_gesture || now - *m_gesture > kGestureLife || !IsWebAddress(strUrl))
    {
        return false;
    }
    m_gesture.reset();
    return true;
}

bool IsWebAddress(std::string_view strUrl)
{
    const std::size_t nColon = strUrl.find(':');
    if (nColon == std::string_view::npos)
    {
        return false;
    }
    std::string strScheme;
    for (const char c : strUrl.substr(0, nColon))
    {
        strScheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (strScheme != "http" && strScheme != "https")
    {
        return false;
    }
    const std::string_view rest = strUrl.substr(nColon + 1);
    if (!rest.starts_with("//"))
    {
        return false;
    }
    // The authority runs to the first '/', '?' or '#'; without a host there is nothing to open.
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last '@' ends the user part: "a@b:80" leaves "b:80", which passes, while "a@:80" leaves
    // ":80", a port without a host.
    const std::size_t nAt = authority.rfind('@');
    const std::string_view host = nAt == std::string_view::npos ? authority : authority.substr(nAt + 1);
    return !host.empty() && host[0] != ':';
}
