// Default texts of the agent's message catalogue, and the start and end of
// the text services for the agent's processes.
#include "common/wexagt.h"

#include "common/base_dir.h"
#include "pon/pon.h"

namespace {

// Pairs one default text with its message number. The number is the index in wexagt, not the code
// printed in the text: number 14 carries HALVO010I and number 21 carries HALVO028E.
struct MessageRow {
    // Must be at least 1, because slot 0 holds the catalogue name, and below kWexagtSize, because
    // makeTable does no range check. Numbers may be skipped: 13, 65 and 69 have no row. If two
    // rows shared a number, the later one would win.
    int number;
    // Points at a string literal, which lives as long as the process, so nobody owns or frees it.
    // The parameters are a contract with the code that formats the text: message 2 takes an int
    // first and a string second. Some texts end in a newline (1) and some do not (35), so the
    // printing code cannot count on either.
    const char* text;
};

// Rows of set 2 that carry a text; the others stay empty.
constexpr MessageRow kMessageRows[] = {
    {1, "HALVO001I Agent started successfully.\n"},
    {2, "HALVO002E - Error %1$d occurred while attempting to start %2$s.\n"},
    {3, "HALVO003I Agent has been stopped successfully.\n"},
    {4, "HALVO004E - The agent cannot be stopped.\n"},
    {5, "HALVO005W - The agent is already installed.\n"},
    {6, "HALVO006W - %1$s is already running.\n"},
    {7, "HALVO007W - %1$s is not running and cannot be stopped.\n"},
    {8, "HALVO008W - The agent is not installed and cannot be removed.\n"},
    {9, "\n%1$s version %2$s - Build %3$s\n\n"},
    {10,
     "Usage: \"%1$s [option]\" where the option may be:\n\t-v : Print agent version\n\t-p : "
     "Perform agent plugin to the server\n\t-s : Perform inventory scan\n\t-i : Install agent "
     "service\n\t-r : Remove agent service\n\t-set <property_name> <property_value> : Set or "
     "modify properties in agent configuration file\n\t-reload : Reload agent configuration "
     "file\n\t-impcert <filename.kdb> <cms_password>: Import agent certificate to the "
     "keystore\n\t-sslreload : Reload security configuration\n\t-capture : Assemble the trace and "
     "message logs in the Morvel Common Directory\n\t-clone : Prepare the agent to be cloned "
     "together with the operating system image for serial deployment\n\t-cmds : Display the most "
     "important information about the schedule of the commands\n"},
    {11, "unused000"},
    {12, "\t-g : Start agent service\n\t-e : Stop agent service\n"},
    {14, "HALVO010I The command has been successfully executed.\n"},
    {15, "HALVO011E - The command cannot be executed.\n"},
    {16,
     "HALVO012W - The command cannot be run because the agent is not running or is currently "
     "starting.\n"},
    {17,
     "HALVO013W - The command cannot be run because the agent is still processing another "
     "command.\n"},
    {18, "HALVO014E - The command cannot be run.\n"},
    {19, "HALVO015E - The command cannot be run.\n"},
    {20, "HALVO016E - An error occurred starting the agent.\n"},
    {21, "HALVO028E An error occurred deleting the agent service.\n"},
    {22, "HALVO017E An error occurred creating the agent service.\n"},
    {23, "HALVO019E The command is not supported on this platform.\n"},
    {24, "HALVO020E An error occurred scheduling the command.\n"},
    {25, "HALVO021I The command has been successfully scheduled.\n"},
    {26, "HALVO022I The agent stopped successfully.\n"},
    {27, "HALVO023E An error occurred loading the wexagent.ini agent configuration file.\n"},
    {28, "HALVO024E An error occurred loading the wexlog.properties logger configuration file.\n"},
    {29,
     "HALVO026W The configuration file reloaded, but some parameters are not valid and have been "
     "replaced by default values.\n"},
    {30, "HALVO027W The configuration file is corrupted.\n"},
    {31,
     "HALVO029W The agent has been successfully installed but cannot start. Prerequisites that are "
     "needed for the Qorvex software that manages secure data communications (SSL) are missing.\n"},
    {32,
     "HALVO030E An error occurred during the initialization of the Nyx component. The agent did "
     "not start.\n"},
    {33,
     "HALVO031I The first failure data capture (FFDC) has been requested and completed "
     "successfully. Output data is located in '%s' directory."},
    {34,
     "HALVO032E The import failed because the certificate agent ID is different from the agent ID "
     "in the agent configuration.\n"},
    {35,
     "HALVO033E The certificate has been imported but the SSL configuration cannot be reloaded."},
    {36,
     "HALVO034E The import failed bacause the certificate organization name is different from the "
     "organization name in the agent configuration.\n"},
    {37, "HALVO035E The import failed.\n"},
    {38, "unused001"},
    {39, "HALVO036E The private certificate import failed.\n"},
    {40,
     "HALVO037E The import failed because the system time is out of the validity range of the "
     "certificate.\n"},
    {41, "HALVO038E The import failed.\n"},
    {42, "HALVO039E The import failed because the extraction of the certificate failed.\n"},
    {43, "HALVO040E The import was successful, but the input file cannot be removed.\n"},
    {44,
     "HALVO041W The certificate import failed because an equal or more recent certificate already "
     "exists."},
    {45,
     "HALVO042E The agent could not connect to the server because the date and time settings are "
     "not aligned."},
    {46, "HALVO043E The agent could not connect to the server because of internal problems."},
    {47, "HALVO044E The import command failed because the specified input file cannot be found."},
    {48, "HALVO045E The import command has failed."},
    {49, "HALVO046E The export command has failed."},
    {50, "HALVO047E The export command failed."},
    {51, "HALVO032I The catalog file has been successfully imported."},
    {52, "HALVO033I The catalog file has been successfully exported."},
    {53,
     "HALVO048E The catalog file has not been imported because the specified file is not valid."},
    {54, "HALVO049E The software inventory scan did not complete."},
    {55, "HALVO050E The hardware scan did not complete."},
    {56, "HALVO051E The scan failed while performing the agent plugin."},
    {57, "HALVO052E The scan failed while performing the agent data upload."},
    {58, "HALVO053E The command cannot run because the agent is busy performing another activity."},
    {59,
     "HALVO054E The parameter you are attempting to change does not exist in the agent "
     "configuration file."},
    {60, "HALVO055E The parameter you are attempting to change is not reloadable."},
    {61, "HALVO056E The value that you specified for the parameter is not valid."},
    {62,
     "HALVO057E The certificate was not imported because at least one certificate in the chain "
     "that guarantees its authenticity has expired.\n"},
    {63,
     "HALVO058E The agent could not be started because of a problem with Windows Management "
     "Instrumentation (WMI).\n"},
    {64,
     "HALVO059W The agent configuration has been successfully changed, but the agent could not "
     "plug into the server."},
    {66, "HALVO061W This option is not valid when the plain communication is used.\n"},
    {67, "HALVO062E The agent could not be started because of the inconsistent capacity values.\n"},
    {68,
     "HALVO063E The command could not be executed, because the migration is in progress. Retry "
     "after the migration is finished.\n"},
    {70, "HALVO065E Not matching double quotes were found for the key. %1$s. This is an error.\n"},
    {73, "HALVO068E The installation files folder could not be prepared."},
    {74, "HALVO069E The agent configuration file could not be written."},
    {75, "HALVO070E An error occurred copying an agent file."},
    {77, "HALVO072E The agent failed to start."},
    {79, "HALVO074E You do not have sufficient privileges to perform this operation."},
    {82, "HALVO077E An additional configuration file could not be written."},
    {90, "HALVO085E The installation parameters could not be parsed."},
    {104, "HALVO099E The Nyx scanner tool set could not be installed."},
    {107, "unused002"},
    {108,
     "HALVO103I The hardware scan was executed successfully but results were not uploaded because "
     "inventory scan was running."},
    {111, "Usage: \"%1$s [install_path] [response_file]\""},
    {112,
     "Next execution time      \t%1$s\nLast successful execution\t%2$s\nLast failed execution    "
     "\t%3$s"},
    {113, "Period (seconds)         \t%1$d\n"},
    {114, "Period (days)            \t%1$d\n"},
    {115, "Period (weeks)           \t%1$d\n"},
    {116, "Period (months)          \t%1$d\n"},
    {117,
     "HALVO111I The installed agent is in the most current version or the agent self-update is "
     "disabled on server."},
    {118, "HALVO112I The agent update will start in a few seconds."},
    {119, "HALVO113E The agent was not recognized on the server."},
    {120, "Check Connection Status"},
    {121, "Plug In"},
    {122, "Certificate Polling"},
    {123, "Download Parameters"},
    {124, "Software Inventory Scan"},
    {125, "Hardware Scan"},
    {126, "Hardware Inventory Scan"},
    {127, "Upload Data"},
    {128, "Reset Cache"},
    {129, "Use Snapshot"},
    {130, "Use Report"},
    {131, "Self-update"},
    {132, "Network dependency snapshot"},
    {133, "Network dependency report"},
};

// Fills the table in layers, each overwriting the one before: empty strings, then the catalogue
// name, then the rows. The highest number in the rows is 133, so kWexagtSize has to be at least
// 134; a new row with a higher number needs a larger array.
constexpr std::array<const char*, kWexagtSize> makeTable() {
    // The braces set each pointer to null. Before C++20 a constexpr function may not define a
    // variable without initialising it, so they are needed even though the loop below overwrites
    // the values.
    std::array<const char*, kWexagtSize> t{};
    // Gives a number without a row an empty string instead of a null pointer, so a lookup of 13
    // yields "" that can be printed or measured. This has to run before the assignments below, or
    // it would wipe them.
    for (auto& entry : t) entry = "";
    // With the name in slot 0, message n sits at index n and no lookup has to subtract one.
    t[0] = kWexagtCatalog;
    // The order of the rows does not matter, as each goes to its own slot: {14, ...} writes t[14]
    // and leaves t[13] empty. The cast only changes the type; a negative number would turn into a
    // huge index.
    for (const MessageRow& row : kMessageRows) t[static_cast<std::size_t>(row.number)] = row.text;
    return t;
}

}  // namespace

// As long as makeTable can be evaluated at compile time, the table is complete before any dynamic
// initialiser runs, so other static objects can read it. The variable is const and not constexpr,
// so the compiler need not report an evaluation that fails, for example through a row number
// beyond the array.
const std::array<const char*, kWexagtSize> wexagt = makeTable();

// Code set of the operating system, or the library's own default if that one cannot be opened.
// Null until dovLocalizationInit has run and again after dovLocalizationFree. It is one handle for
// the whole process, set without a lock.
pon_cs_t default_codeset = nullptr;
// Usable only between dovLocalizationInit and dovLocalizationFree, like default_codeset.
pon_cs_t utf8_codeset = nullptr;

// Starts the library, tells it where its files are, and then opens the two code sets. Call it
// before anything uses the handles, and pair it with dovLocalizationFree; a second call in between
// would overwrite both handles.
int dovLocalizationInit() {
    (void)pon_init();
    // Both paths are set before the first code set is opened, so the lookups below already run
    // with the agent's own directories.
    pon_set_dir(ponDir);
    pon_set_nlspath(nlsDir);
    // Zeroed so that the buffer is a terminated, empty string even if the call below writes
    // nothing to it.
    char name[kCodesetNameSize] = {};
    // Passes the full size of the array, terminator included, so the limit follows
    // kCodesetNameSize if that changes.
    pon_os_cs_name(name, sizeof name);
    // Null means the library could not open a code set of that name; the branch below handles
    // this.
    default_codeset = pon_cs_new(name);
    // Either way default_codeset and the library's default end up as the same code set: on success
    // the new one is installed as the default, otherwise the existing default is taken over.
    if (default_codeset != nullptr)
        pon_set_def_cs(default_codeset);
    else
        default_codeset = pon_get_def_cs();
    // Opened by a fixed name, so it does not depend on the system's code set.
    utf8_codeset = pon_cs_new("utf-8");
    // The result is the same on every path, so it says nothing about how the single steps went.
    return 1;
}

// Counterpart of dovLocalizationInit. The code sets are released first and the library is shut
// down last, because pon_cs_free is itself a call into the library.
int dovLocalizationFree() {
    (void)pon_cs_free(utf8_codeset);
    (void)pon_cs_free(default_codeset);
    // Cleared so that later code finds null and not a handle that has been released.
    utf8_codeset = nullptr;
    default_codeset = nullptr;
    // The only result passed on to the caller; those of the two frees are dropped.
    return pon_uninit();
}
