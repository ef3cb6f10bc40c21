/*
 * Turns an existing button window into an owner-drawn image button. The subclass procedure passes
 * window messages to OnMessage, which keeps the hover and default states and invalidates the
 * window when the look changes; the painting itself happens later, when the parent calls DrawItem.
 * SetImages prepares a bitmap and a mask for each state, and DrawImage combines the two so that
 * transparent pixels keep what lies beneath. Attach comes before anything that needs the window,
 * such as FitToImage or SetToolTip.
 */
#include "controls/win32/skin_button.h"

#include "controls/win32/skin_bitmap.h"

namespace
{

enum
{
    // Indexes into m_colors, filled by LoadSystemColors and read by DrawFace.
    colorHot = 0,
    colorNormal = 1,
    colorFocus = 2,
};

// Together with SubclassProc this identifies the subclass, so setting and removing it must use the
// same value.
constexpr UINT_PTR kSubclassId = 0x5342; // "SB"
constexpr UINT kTypeBits = 0x1F;         // the five low bits of a button style: its type

} // namespace

CSkinButton::~CSkinButton()
{
    ReleaseImages();
    // The tooltip is owned by the button window and is destroyed along with it, so the handle may
    // already be stale here.
    if (m_hToolTip != nullptr && ::IsWindow(m_hToolTip))
    {
        ::DestroyWindow(m_hToolTip);
    }
    // Without this the window would go on calling SubclassProc with a pointer to a destroyed
    // object.
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
    {
        ::RemoveWindowSubclass(m_hWnd, SubclassProc, kSubclassId);
    }
}

void CSkinButton::Attach(HWND hWnd)
{
    m_hWnd = hWnd;
    LoadSystemColors(FALSE);
    const LONG_PTR nStyle = ::GetWindowLongPtrW(hWnd, GWL_STYLE);
    // The default state must be read before the style is rewritten: BS_DEFPUSHBUTTON and
    // BS_OWNERDRAW are values of the same type field, so a button cannot carry both. From here on
    // m_bDefault holds what the style no longer can.
    if ((nStyle & kTypeBits) == BS_DEFPUSHBUTTON)
    {
        m_bDefault = TRUE;
    }
    ::SetWindowLongPtrW(hWnd, GWL_STYLE, (nStyle & ~static_cast<LONG_PTR>(kTypeBits)) | BS_OWNERDRAW);
    ::SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    ::SetWindowSubclass(hWnd, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

LRESULT CALLBACK CSkinButton::SubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, UINT_PTR /*nId*/,
                                           DWORD_PTR pThis)
{
    auto* pButton = reinterpret_cast<CSkinButton*>(pThis);
    // The last message a window gets. Clearing m_hWnd keeps the destructor and Invalidate away
    // from a dead handle; the C++ object may live on.
    if (uMsg == WM_NCDESTROY)
    {
        ::RemoveWindowSubclass(hWnd, SubclassProc, kSubclassId);
        pButton->m_hWnd = nullptr;
        return ::DefSubclassProc(hWnd, uMsg, wParam, lParam);
    }
    return pButton->OnMessage(uMsg, wParam, lParam);
}

LRESULT CSkinButton::OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // What reaches the button before its own handling: the tooltip sees the mouse, and a fast second click
    // presses the button again instead of being a double click.
    if (uMsg >= WM_MOUSEFIRST && uMsg <= WM_MOUSELAST)
    {
        // The tooltip window is made at the first mouse message if SetToolTip has not made it
        // already.
        EnsureToolTip();
        MSG msg{m_hWnd, uMsg, wParam, lParam, static_cast<DWORD>(::GetMessageTime()), {}};
        const DWORD nPos = ::GetMessagePos();
        // The position is in screen coordinates, two signed 16-bit halves; the casts keep it
        // negative on a monitor left of or above the primary one.
        msg.pt = {static_cast<short>(LOWORD(nPos)), static_cast<short>(HIWORD(nPos))};
        ::SendMessageW(m_hToolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
        if (uMsg == WM_LBUTTONDBLCLK)
        {
            // The tooltip has already been given the original message; only what the button class
            // sees is changed.
            uMsg = WM_LBUTTONDOWN;
        }
    }
    switch (uMsg)
    {
    case WM_SETCURSOR:
        if (m_hCursor != nullptr)
        {
            ::SetCursor(m_hCursor);
            // TRUE ends the cursor handling; otherwise the default procedure would set the class
            // cursor over this one.
            return TRUE;
        }
        break;
    case WM_KILLFOCUS:
    {
        const LRESULT nResult = ::DefSubclassProc(m_hWnd, uMsg, wParam, lParam);
        EndHover();
        return nResult;
    }
    case WM_MOUSEMOVE:
    {
        const LRESULT nResult = ::DefSubclassProc(m_hWnd, uMsg, wParam, lParam);
        OnMouseMove(wParam, lParam);
        return nResult;
    }
    case WM_SYSCOLORCHANGE:
    {
        const LRESULT nResult = ::DefSubclassProc(m_hWnd, uMsg, wParam, lParam);
        LoadSystemColors(TRUE);
        return nResult;
    }
    case WM_ACTIVATE:
    {
        const LRESULT nResult = ::DefSubclassProc(m_hWnd, uMsg, wParam, lParam);
        if (LOWORD(wParam) == WA_INACTIVE)
        {
            EndHover();
        }
        return nResult;
    }
    case WM_ENABLE:
    {
        const LRESULT nResult = ::DefSubclassProc(m_hWnd, uMsg, wParam, lParam);
        OnEnable(static_cast<BOOL>(wParam));
        return nResult;
    }
    case WM_CANCELMODE:
    {
        const LRESULT nResult = ::DefSubclassProc(m_hWnd, uMsg, wParam, lParam);
        EndHover();
        return nResult;
    }
    // The dialog manager asks this to find the default button for the Enter key. An owner-drawn
    // style cannot tell it, so the answer comes from m_bDefault.
    case WM_GETDLGCODE:
        return ::DefSubclassProc(m_hWnd, uMsg, wParam, lParam) |
               (m_bDefault ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    case BM_SETSTYLE:
    {
        // The dialog manager moves the default button by its style; the button stays owner-drawn.
        const UINT nType = static_cast<UINT>(wParam) & kTypeBits;
        if (nType == BS_DEFPUSHBUTTON)
        {
            m_bDefault = TRUE;
        }
        else if (nType == BS_PUSHBUTTON)
        {
            m_bDefault = FALSE;
        }
        // The type bits are replaced before the class procedure sees them: a request for
        // BS_DEFPUSHBUTTON (1) arrives as BS_OWNERDRAW (0xB), while m_bDefault has recorded the
        // wish. Passed on as it came, it would end the WM_DRAWITEM requests and with them the
        // skin.
        return ::DefSubclassProc(m_hWnd, uMsg, (wParam & ~static_cast<WPARAM>(kTypeBits)) | BS_OWNERDRAW, lParam);
    }
    // Arrives because OnMouseMove asked for it with TME_LEAVE.
    case WM_MOUSELEAVE:
        EndHover();
        return 0;
    // A push button has no check state, so setting it is ignored and reading it gives 0,
    // unchecked.
    case BM_SETCHECK:
    case BM_GETCHECK:
        return 0;
    default:
        break;
    }
    return ::DefSubclassProc(m_hWnd, uMsg, wParam, lParam);
}

// Decides from the window under the pointer, not from the message's arrival: while the button is
// pressed it holds the mouse capture and gets moves from outside its area too.
void CSkinButton::OnMouseMove(WPARAM wParam, LPARAM lParam)
{
    // Signed, since under capture the pointer can be left of or above the button: -5 would
    // otherwise read as 65531.
    POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    ::ClientToScreen(m_hWnd, &pt);
    const HWND hUnder = ::WindowFromPoint(pt);
    // A press that started elsewhere does not light the button.
    if ((wParam & MK_LBUTTON) != 0 && !m_bHot)
    {
        // This also covers a press dragged off the button and back: leaving cleared m_bHot, and it
        // stays clear until a move with the left button up. Meanwhile m_bPressed alone can give
        // the hot look.
        return;
    }
    if (hUnder == m_hWnd)
    {
        if (m_bHot)
        {
            // Repainting on each move within the button would only cause flicker.
            return;
        }
        m_bHot = TRUE;
        Invalidate();
        // A leave request is used up by the one WM_MOUSELEAVE it produces, so each new hover has
        // to ask again.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_hWnd, 0};
        ::_TrackMouseEvent(&track);
        return;
    }
    EndHover();
}

void CSkinButton::OnEnable(BOOL bEnable)
{
    if (!bEnable)
    {
        const HWND hParent = ::GetParent(m_hWnd);
        // The tab search can find nothing or come round to this very button; the parent then takes
        // the focus, so that the keyboard is not left with a disabled window.
        const HWND hNext = hParent != nullptr ? ::GetNextDlgTabItem(hParent, m_hWnd, FALSE) : nullptr;
        ::SetFocus(hNext != nullptr && hNext != m_hWnd ? hNext : hParent);
    }
    EndHover();
}

void CSkinButton::OnClicked()
{
    ::SetFocus(m_hWnd);
}

// Does nothing when the button is not hot, so several handlers may call it for the same departure
// without extra repaints.
void CSkinButton::EndHover()
{
    if (m_bHot)
    {
        m_bHot = FALSE;
        Invalidate();
    }
}

void CSkinButton::Invalidate(BOOL bErase) const
{
    // Lets the setters be called before Attach or after the window is gone.
    if (m_hWnd != nullptr)
    {
        ::InvalidateRect(m_hWnd, nullptr, bErase);
    }
}

void CSkinButton::LoadSystemColors(BOOL bRepaint)
{
    const COLORREF crFace = ::GetSysColor(COLOR_BTNFACE);
    // The three states share the system's button face colour, so hovering shows in the image and
    // the frame, not in the fill. Read again on WM_SYSCOLORCHANGE, this time with a repaint.
    m_colors[colorHot] = m_colors[colorNormal] = m_colors[colorFocus] = crFace;
    if (bRepaint)
    {
        Invalidate();
    }
}

void CSkinButton::ReleaseImages()
{
    for (CImage& image : m_images)
    {
        if (image.hBitmap != nullptr)
        {
            ::DeleteObject(image.hBitmap);
        }
        if (image.hMask != nullptr)
        {
            ::DeleteObject(image.hMask);
        }
        // An empty slot is recognised by its null handles, and a second call finds nothing to
        // free.
        image = {};
    }
}

// Returns a monochrome mask, 1 where hImage has crTransparent, and blackens those pixels in hImage
// itself. With RGB(255, 0, 255) as the transparent colour, a pixel of that colour gives mask 1 and
// becomes black; RGB(200, 0, 0) gives mask 0 and stays. DrawImage relies on both results. The
// caller owns the mask, and hImage must not be selected into another DC meanwhile, because a
// bitmap fits in only one at a time.
HBITMAP CSkinButton::MakeMask(HBITMAP hImage, int nWidth, int nHeight, COLORREF crTransparent)
{
    const HBITMAP hMask = ::CreateBitmap(nWidth, nHeight, 1, 1, nullptr);
    if (hMask == nullptr)
    {
        return nullptr;
    }
    const HDC hImageDC = ::CreateCompatibleDC(nullptr);
    const HDC hMaskDC = ::CreateCompatibleDC(nullptr);
    const HGDIOBJ hOldImage = ::SelectObject(hImageDC, hImage);
    const HGDIOBJ hOldMask = ::SelectObject(hMaskDC, hMask);
    // Colour to monochrome: pixels of the background colour become 1, all others 0.
    const COLORREF crOldBack = ::SetBkColor(hImageDC, crTransparent);
    ::BitBlt(hMaskDC, 0, 0, nWidth, nHeight, hImageDC, 0, 0, SRCCOPY);
    // Monochrome to colour: 1 takes the background colour (black), 0 the text colour (white); ANDed, the
    // transparent pixels of the image turn black and the others stay.
    const COLORREF crOldText = ::SetTextColor(hImageDC, RGB(255, 255, 255));
    ::SetBkColor(hImageDC, RGB(0, 0, 0));
    ::BitBlt(hImageDC, 0, 0, nWidth, nHeight, hMaskDC, 0, 0, SRCAND);
    ::SetTextColor(hImageDC, crOldText);
    ::SetBkColor(hImageDC, crOldBack);
    ::SelectObject(hMaskDC, hOldMask);
    ::SelectObject(hImageDC, hOldImage);
    ::DeleteDC(hMaskDC);
    ::DeleteDC(hImageDC);
    return hMask;
}

// Builds a new bitmap that the caller must free, or returns null when one of the objects cannot be
// made; hImage is only read. Transparent pixels are copied unchanged, so that MakeMask can still
// find them by the same colour.
HBITMAP CSkinButton::MakeGreyCopy(HBITMAP hImage, int nWidth, int nHeight, COLORREF crTransparent)
{
    const HDC hScreenDC = ::GetDC(nullptr);
    const HBITMAP hGrey = ::CreateCompatibleBitmap(hScreenDC, nWidth, nHeight);
    const HDC hSourceDC = ::CreateCompatibleDC(hScreenDC);
    const HDC hGreyDC = ::CreateCompatibleDC(hScreenDC);
    ::ReleaseDC(nullptr, hScreenDC);
    // Any of the three may have failed alone, so each is checked before it is freed.
    if (hGrey == nullptr || hSourceDC == nullptr || hGreyDC == nullptr)
    {
        if (hGrey != nullptr)
        {
            ::DeleteObject(hGrey);
        }
        if (hSourceDC != nullptr)
        {
            ::DeleteDC(hSourceDC);
        }
        if (hGreyDC != nullptr)
        {
            ::DeleteDC(hGreyDC);
        }
        return nullptr;
    }
    const HGDIOBJ hOldSource = ::SelectObject(hSourceDC, hImage);
    const HGDIOBJ hOldGrey = ::SelectObject(hGreyDC, hGrey);
    // One pixel at a time: only for button-sized images, once per SetImages.
    for (int y = 0; y < nHeight; ++y)
    {
        for (int x = 0; x < nWidth; ++x)
        {
            const COLORREF cr = ::GetPixel(hSourceDC, x, y);
            if (cr == crTransparent)
            {
                ::SetPixel(hGreyDC, x, y, cr);
                continue;
            }
            // Luminance weights that add up to 1; the cast drops the fraction. Pure green gives
            // 255 * 0.587 = 149.685, stored as 149, pure red 76 and pure blue 29.
            const auto g = static_cast<BYTE>((GetGValue(cr) * 0.587 + GetBValue(cr) * 0.114) + GetRValue(cr) * 0.299);
            ::SetPixel(hGreyDC, x, y, RGB(g, g, g));
        }
    }
    ::SelectObject(hGreyDC, hOldGrey);
    ::SelectObject(hSourceDC, hOldSource);
    ::DeleteDC(hGreyDC);
    ::DeleteDC(hSourceDC);
    return hGrey;
}

// Replaces the whole set of images. Both bitmaps are loaded first, then the old images are
// released and the slots filled one by one; a slot owns its bitmap from the moment it is stored. A
// hot id of 0 clears the button's images and counts as success.
int CSkinButton::SetImages(UINT nIDHot, COLORREF crHotTransparent, UINT nIDNormal, COLORREF crNormalTransparent)
{
    const HINSTANCE hInstance = ::GetModuleHandleW(nullptr);
    const auto load = [hInstance](UINT nID) -> HBITMAP
    {
        return nID == 0 ? nullptr
                        : static_cast<HBITMAP>(
                              ::LoadImageW(hInstance, MAKEINTRESOURCEW(nID), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    };
    const HBITMAP hHot = load(nIDHot);
    const HBITMAP hNormal = load(nIDNormal);
    ReleaseImages();
    if (hHot == nullptr)
    {
        if (hNormal != nullptr)
        {
            ::DeleteObject(hNormal);
        }
        Invalidate();
        return 0;
    }
    // Common exit for errors. ReleaseImages frees whatever the slots hold, so hNormal is deleted
    // here only while it is not yet in its slot; otherwise it would be deleted twice.
    const auto fail = [this, hNormal](int nResult)
    {
        if (hNormal != nullptr && m_images[imageNormal].hBitmap != hNormal)
        {
            ::DeleteObject(hNormal);
        }
        ReleaseImages();
        Invalidate();
        return nResult;
    };
    // Stored before anything can fail, so that fail() frees it.
    m_images[imageHot].hBitmap = hHot;
    BITMAP description{};
    if (::GetObjectW(hHot, sizeof description, &description) == 0)
    {
        return fail(1);
    }
    m_images[imageHot].nWidth = description.bmWidth;
    m_images[imageHot].nHeight = description.bmHeight;
    // Before the mask: making it turns the hot image's transparent pixels black.
    HBITMAP hGrey = MakeGreyCopy(hHot, description.bmWidth, description.bmHeight, crHotTransparent);
    m_images[imageHot].hMask = MakeMask(hHot, description.bmWidth, description.bmHeight, crHotTransparent);
    if (m_images[imageHot].hMask == nullptr)
    {
        // The grey copy belongs to no slot until the very end, so each early exit has to free it.
        if (hGrey != nullptr)
        {
            ::DeleteObject(hGrey);
        }
        return fail(2);
    }
    // Without a normal image DrawImage uses the hot one for the idle button as well.
    if (hNormal == nullptr)
    {
        if (hGrey != nullptr)
        {
            ::DeleteObject(hGrey);
        }
        Invalidate();
        return 0;
    }
    m_images[imageNormal].hBitmap = hNormal;
    if (::GetObjectW(hNormal, sizeof description, &description) == 0)
    {
        if (hGrey != nullptr)
        {
            ::DeleteObject(hGrey);
        }
        return fail(1);
    }
    m_images[imageNormal].nWidth = description.bmWidth;
    m_images[imageNormal].nHeight = description.bmHeight;
    m_images[imageNormal].hMask = MakeMask(hNormal, description.bmWidth, description.bmHeight, crNormalTransparent);
    if (m_images[imageNormal].hMask == nullptr)
    {
        if (hGrey != nullptr)
        {
            ::DeleteObject(hGrey);
        }
        return fail(2);
    }
    // The grey copy is optional: without it the slot stays empty and the call still succeeds.
    if (hGrey != nullptr)
    {
        CImage& disabled = m_images[imageDisabled];
        disabled.hBitmap = hGrey;
        disabled.nWidth = m_images[imageHot].nWidth;
        disabled.nHeight = m_images[imageHot].nHeight;
        // The hot image's transparent pixels, and the grey copy's made black the same way.
        disabled.hMask = MakeMask(hGrey, disabled.nWidth, disabled.nHeight, crHotTransparent);
    }
    Invalidate();
    return 0;
}

// Alignment 0 puts the image at the left, centred vertically; 1 centres it both ways; 2 centres it
// along the top edge; 3 puts it in the top left corner. A refused value leaves the old alignment
// in place.
int CSkinButton::SetImageAlign(BYTE nAlign, BOOL bRepaint)
{
    if (nAlign > 3)
    {
        return 4;
    }
    m_nAlign = nAlign;
    if (bRepaint)
    {
        Invalidate();
    }
    return 0;
}

// Chooses how far PlaceImage moves the image while the button is pressed, in display pixels that
// SetScale does not enlarge. A refused mode keeps the old shift and does not repaint.
int CSkinButton::SetPressShift(BYTE nMode, BOOL bRepaint)
{
    switch (nMode)
    {
    case 0:
        m_ptPressShift = {0, 0};
        break;
    case 1:
        m_ptPressShift = {1, 1};
        break;
    case 2:
        m_ptPressShift = {0, 2};
        break;
    default:
        return 6;
    }
    if (bRepaint)
    {
        Invalidate();
    }
    return 0;
}

int CSkinButton::SetHoverFrame(BOOL bFrame, BOOL bRepaint)
{
    m_bHoverFrame = bFrame;
    if (bRepaint)
    {
        Invalidate();
    }
    return 0;
}

// Needs the window, the images and the scale set beforehand. It rounds as PlaceImage does, so the
// image fills the window exactly: 33 pixels at 150 % are 49.5, and both make them 50.
void CSkinButton::FitToImage()
{
    if (m_images[imageHot].hBitmap == nullptr || m_hWnd == nullptr)
    {
        return;
    }
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, ScalePixels(m_images[imageHot].nWidth, m_nScale),
                   ScalePixels(m_images[imageHot].nHeight, m_nScale), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Makes the tooltip window once; later calls return at once. It starts deactivated, so nothing
// pops up until SetToolTip activates it. The maximum width of 400 pixels also makes longer text
// wrap, and the delay is 100 milliseconds.
void CSkinButton::EnsureToolTip()
{
    if (m_hToolTip != nullptr || m_hWnd == nullptr)
    {
        return;
    }
    m_hToolTip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (m_hToolTip == nullptr)
    {
        return;
    }
    ::SendMessageW(m_hToolTip, TTM_ACTIVATE, FALSE, 0);
    ::SendMessageW(m_hToolTip, TTM_SETMAXTIPWIDTH, 0, 400);
    ::SendMessageW(m_hToolTip, TTM_SETDELAYTIME, TTDT_AUTOMATIC, 100);
}

// A null text leaves the tooltip as it was. Otherwise the text is copied into the member, whose
// buffer the tool structure then points to.
void CSkinButton::SetToolTip(LPCWSTR pszText, BOOL bActivate)
{
    if (pszText == nullptr)
    {
        return;
    }
    EnsureToolTip();
    if (m_hToolTip == nullptr)
    {
        return;
    }
    m_wstrToolTip = pszText;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = m_hWnd;
    // The window and this id together name the tool, so the update below must carry the same pair
    // as the add.
    tool.uId = 1;
    tool.hinst = nullptr;
    tool.lpszText = m_wstrToolTip.data();
    // The tool's rectangle is taken from the client area when it is added and not on later calls,
    // so size the button first, for example with FitToImage.
    if (!m_bToolAdded)
    {
        ::GetClientRect(m_hWnd, &tool.rect);
        // Keeping the result means that a failed add is tried again at the next call.
        m_bToolAdded = ::SendMessageW(m_hToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool)) != FALSE;
    }
    ::SendMessageW(m_hToolTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(m_hToolTip, TTM_ACTIVATE, bActivate, 0);
}

int CSkinButton::SetHoverCursor(UINT nIDCursor, BOOL bRepaint)
{
    m_hCursor = nullptr; // a shared system cursor: nothing to free
    if (nIDCursor == 0)
    {
        return 0;
    }
    // A null instance selects the system's own cursors, so nIDCursor is the number of a predefined
    // one. On failure the button is left without a cursor of its own.
    m_hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(nIDCursor));
    if (bRepaint)
    {
        Invalidate();
    }
    return m_hCursor != nullptr ? 0 : 1;
}

// Copies the item state into members first, because DrawFace and DrawFrame get no state as
// arguments. The order matters: the fill would cover the frame and the image if it came later.
void CSkinButton::DrawItem(const DRAWITEMSTRUCT* pDraw)
{
    m_bPressed = (pDraw->itemState & ODS_SELECTED) != 0;
    m_bFocused = (pDraw->itemState & ODS_FOCUS) != 0;
    m_bDisabled = (pDraw->itemState & ODS_DISABLED) != 0;
    const HDC hDC = pDraw->hDC;
    ::SetBkMode(hDC, TRANSPARENT);
    RECT rcItem = pDraw->rcItem;
    DrawFace(hDC, &rcItem);
    DrawFrame(hDC, &rcItem);
    if (m_images[imageHot].hBitmap != nullptr)
    {
        ::SetBkColor(hDC, RGB(255, 255, 255));
        DrawImage(hDC, &rcItem, m_bPressed, m_bDisabled);
    }
}

void CSkinButton::DrawFace(HDC hDC, const RECT* prcItem)
{
    // With any extended style bit set, the face is not filled and the image goes over what the DC
    // already holds.
    if (::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) != 0)
    {
        return;
    }
    // Hot or pressed goes before focused, and focused before normal.
    const COLORREF cr = m_colors[(m_bHot || m_bPressed) ? colorHot : (m_bFocused ? colorFocus : colorNormal)];
    const HBRUSH hBrush = ::CreateSolidBrush(cr);
    ::FillRect(hDC, prcItem, hBrush);
    ::DeleteObject(hBrush);
}

void CSkinButton::DrawFrame(HDC hDC, const RECT* prcItem)
{
    if (!m_bHoverFrame || (!m_bPressed && !m_bHot))
    {
        return;
    }
    const COLORREF crShadow = ::GetSysColor(COLOR_BTNSHADOW);
    const COLORREF crLight = ::GetSysColor(COLOR_BTNHIGHLIGHT);
    // Light above and shadow below look raised; swapping them on a press makes the button look
    // sunken.
    const COLORREF crTopLeft = m_bPressed ? crShadow : crLight;
    const COLORREF crBottomRight = m_bPressed ? crLight : crShadow;
    const RECT& rc = *prcItem;
    const auto line = [hDC](int x, int y, int cx, int cy, COLORREF cr)
    {
        const HBRUSH hBrush = ::CreateSolidBrush(cr);
        const RECT rcLine{x, y, x + cx, y + cy};
        ::FillRect(hDC, &rcLine, hBrush);
        ::DeleteObject(hBrush);
    };
    const int cx = rc.right - rc.left;
    const int cy = rc.bottom - rc.top;
    // The top and left lines stop one pixel short, leaving the top right and bottom left corners
    // to the other colour. In an item 10 wide the top line covers x 0 to 8 and the right line x 9.
    line(rc.left, rc.top, cx - 1, 1, crTopLeft);
    line(rc.left, rc.top, 1, cy - 1, crTopLeft);
    line(rc.right - 1, rc.top, 1, cy, crBottomRight);
    line(rc.left, rc.bottom - 1, cx, 1, crBottomRight);
}

// Returns the scaled image's rectangle in the item's coordinates. Centred in an item 100 wide, a
// 32 pixel image at 150 % is 48 wide and starts at (100 - 48) / 2 = 26. An image larger than the
// item gets a negative offset and overhangs both sides.
RECT CSkinButton::PlaceImage(const RECT* prcItem, const CImage& image, BOOL bPressed) const
{
    const int cx = ScalePixels(image.nWidth, m_nScale);
    const int cy = ScalePixels(image.nHeight, m_nScale);
    const int nItemWidth = prcItem->right - prcItem->left;
    const int nItemHeight = prcItem->bottom - prcItem->top;
    int x = prcItem->left;
    int y = prcItem->top;
    switch (m_nAlign)
    {
    case 0:
        y += (nItemHeight - cy) / 2;
        break;
    case 1:
        x += (nItemWidth - cx) / 2;
        y += (nItemHeight - cy) / 2;
        break;
    case 2:
        x += (nItemWidth - cx) / 2;
        break;
    // Alignment 3 keeps the top left corner set above.
    default:
        break;
    }
    if (bPressed)
    {
        x += m_ptPressShift.x;
        y += m_ptPressShift.y;
    }
    return {x, y, x + cx, y + cy};
}

void CSkinButton::DrawImage(HDC hDC, const RECT* prcItem, BOOL bPressed, BOOL bDisabled)
{
    const CImage* pImage = &m_images[imageHot];
    // Disabled goes before pressed and hot, and does not fall back on another image: with an empty
    // slot nothing is drawn.
    if (bDisabled)
    {
        pImage = &m_images[imageDisabled];
    }
    else if (!(bPressed || m_bHot) && m_images[imageNormal].hBitmap != nullptr)
    {
        pImage = &m_images[imageNormal];
    }
    if (pImage->hBitmap == nullptr || pImage->hMask == nullptr)
    {
        return;
    }
    const RECT rc = PlaceImage(prcItem, *pImage, bPressed);
    // These colours decide how the monochrome mask is expanded: 1 becomes white, which ANDed keeps
    // the target, and 0 becomes black, which clears it.
    const COLORREF crOldBack = ::SetBkColor(hDC, RGB(255, 255, 255));
    const COLORREF crOldText = ::SetTextColor(hDC, RGB(0, 0, 0));
    const HDC hMemDC = ::CreateCompatibleDC(hDC);
    // The mask clears the opaque pixels of the target and keeps the transparent ones; the image, black where
    // transparent, is ORed on.
    const int nScale = m_nScale;
    const auto copy = [&](HBITMAP hBitmap, DWORD dwRop)
    {
        const HGDIOBJ hOld = ::SelectObject(hMemDC, hBitmap);
        if (nScale == 100)
        {
            ::BitBlt(hDC, rc.left, rc.top, pImage->nWidth, pImage->nHeight, hMemDC, 0, 0, dwRop);
        }
        else
        {
            // Pixel for pixel, so mask and image meet exactly.
            const int nOldMode = ::SetStretchBltMode(hDC, COLORONCOLOR);
            ::StretchBlt(hDC, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, hMemDC, 0, 0, pImage->nWidth,
                         pImage->nHeight, dwRop);
            ::SetStretchBltMode(hDC, nOldMode);
        }
        ::SelectObject(hMemDC, hOld);
    };
    // The mask has to go first. ORing the image onto an uncleared background would mix the two
    // colours, and a mask applied afterwards would wipe the image out.
    copy(pImage->hMask, SRCAND);
    copy(pImage->hBitmap, SRCPAINT);
    ::DeleteDC(hMemDC);
    ::SetTextColor(hDC, crOldText);
    ::SetBkColor(hDC, crOldBack);
}
