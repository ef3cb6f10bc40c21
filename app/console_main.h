#pragma once

// Layer "shell" (app/, without the window): command line, settings, mirror list, console front end, game
// launch. It uses the update and publish layers; the window (window/, controls/, browser/, res/) is a
// layer of its own above it.

#include <optional>
#include <string>

class CCommandLine;

// What the console front end was asked to do.
struct CConsoleOptions
{
    bool bHelp = false;
    bool bPack = false;
    bool bDelete = false;
    bool bPlay = false;
    std::optional<int> nMirror; // -mirror:N, 0-based index into the mirror list
    std::string strMirrorHost;  // -mirror:HOST, used instead of the mirror list
    std::string strKeygenFile;  // -keygen:FILE, where a new release secret key goes (empty: no -keygen)
    std::string strSignFile;    // -sign:FILE with -pack, the release secret key to sign with (empty: no signing)
};

// Whether the command line asks for the usage: -help, --help or -?, with or without -console.
bool IsHelpAsked(const CCommandLine& cmdLine);

// Reads -mirror: an index into the mirror list (N, counted from 0) into nMirror, or a host into strMirrorHost;
// both empty without the switch. False, with a line in strError, for an unusable value.
bool ParseMirrorSwitch(const CCommandLine& cmdLine, std::optional<int>& nMirror, std::string& strMirrorHost,
                       std::string& strError);

// Reads the switches of the console front end. False, with a line in strError, for an unknown switch, an
// unusable value or switches that do not go together.
bool ParseConsoleOptions(const CCommandLine& cmdLine, CConsoleOptions& options, std::string& strError);

// The updater without a window: the update run (or with -pack the pack run) in the current folder, status
// lines on stdout; or with -keygen:FILE a new release key, its public half printed on stdout (this neither takes
// the folder lock nor touches anything in the folder but FILE). Returns the exit status: 0 when the run ended with its
// closing line, 1 when it ended with an error line (or the game could not be launched; or the key could not be
// written), 2 for unusable switches or settings, 128 + the signal number when SIGINT or SIGTERM stopped it (on
// Windows: 130 for Ctrl+C, 149 for Ctrl+Break, 143 for closing the console; CConsoleStop). argv is UTF-8.
int RunConsole(int argc, const char* const* argv);
