// The agent's message catalogue: the built-in default texts of set 2, looked
// up by number and issued through the logging toolkit, and the code-set
// handles the process keeps once localisation has started.
#pragma once

#include <array>

#include "pon/handle.h"

// Catalogue name and set of the agent's messages.
inline constexpr const char* kWexagtCatalog = "wexagt";
inline constexpr int kWexagtSet = 2;
inline constexpr int kWexagtSize = 135;

// Message numbers of set 2 issued by the agent's start, stop and front end.
inline constexpr int kMsgAgentStarted = 1;      // HALVO001I
inline constexpr int kMsgAgentStopped = 3;      // HALVO003I
inline constexpr int kMsgCannotStop = 4;        // HALVO004E
inline constexpr int kMsgAlreadyInstalled = 5;  // HALVO005W
inline constexpr int kMsgAlreadyRunning = 6;    // HALVO006W
inline constexpr int kMsgNotRunning = 7;        // HALVO007W
inline constexpr int kMsgNotInstalled = 8;      // HALVO008W
inline constexpr int kMsgVersion = 9;           // program, version, build
inline constexpr int kMsgUsage = 10;            // program
inline constexpr int kMsgUsageStartStop = 12;
inline constexpr int kMsgCommandDone = 14;          // HALVO010I
inline constexpr int kMsgCommandFailed = 15;        // HALVO011E
inline constexpr int kMsgAgentNotAvailable = 16;    // HALVO012W
inline constexpr int kMsgAgentBusy = 17;            // HALVO013W
inline constexpr int kMsgCannotRun = 18;            // HALVO014E
inline constexpr int kMsgCannotRunTimeout = 19;     // HALVO015E
inline constexpr int kMsgStartFailed = 20;          // HALVO016E
inline constexpr int kMsgNotSupported = 23;         // HALVO019E
inline constexpr int kMsgConfigLoadFailed = 27;     // HALVO023E
inline constexpr int kMsgLoggerLoadFailed = 28;     // HALVO024E
inline constexpr int kMsgConfigCorrupted = 30;      // HALVO027W
inline constexpr int kMsgQorvexPrereqMissing = 31;  // HALVO029W
inline constexpr int kMsgNyxInitFailed = 32;        // HALVO030E
inline constexpr int kMsgDirectoryUnusable = 73;    // HALVO068E
inline constexpr int kMsgCommandNameFirst = 120;    // display names of commands 0 to 13
// Message numbers used by the common layer.
inline constexpr int kMsgUnmatchedQuotes = 70;  // HALVO065E

// Entry 0 is the catalogue name; entry n the default text of message n
// (empty for rows this agent never issues).
extern const std::array<const char*, kWexagtSize> wexagt;

// Null until localisation starts; a null handle means the host's default
// code set to the text services.
extern pon_cs_t default_codeset;
extern pon_cs_t utf8_codeset;

// Size of the buffer for the name of the locale's code set.
inline constexpr int kCodesetNameSize = 32;

// Starts the text services for the process (code-set tables in ponDir,
// catalogues through nlsDir) and makes the locale's code set the default,
// or the text services' default when it has no table. 1.
int dovLocalizationInit();
// Frees the handles and ends the text services: pon_uninit's result.
int dovLocalizationFree();
