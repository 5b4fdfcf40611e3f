// The library's own message table: row 0 names the catalogue in which
// translations are looked up (set 1, key = row), message rows begin with their
// message id, and the rows nothing uses hold a filler that is never shown.
#include "lumlog/lum_event.h"

// Keeps the library's texts in one array where the position is the message number: report() in
// lum_object.cpp indexes it directly with constants such as 20 or 62, and lumMsgText gives the
// same rows behind a range check. The numbers in the comments do not bind anything, so inserting
// or dropping a row would shift each later message onto the wrong number. A retired message
// therefore needs a filler in its place, and a new one takes over a filler row. Long texts rely on
// adjacent literals being joined, so the comma after a row is what separates it from the next.
const char* const lummsg[LUM_MSG_TABLE_SIZE] = {
    /*   0 */ "lummsg",
    /*   1 */ "LUMLG01E No listeners are registered with the logger %s.",
    /*   2 */ "LUMBC02E The message catalog file %s could not be opened.",
    /*   3 */
    "LUMBC03E The message with set index %1$d and key index %2$d was not found in the message "
    "catalog %3$s.",
    /*   4 */
    "LUMBC04E Property '%1$s' will be ignored for '%2$s' because the value is empty or blank.",
    /*   5 */ "unused005",
    /*   6 */ "unused006",
    /*   7 */ "unused007",
    /*   8 */ "unused008",
    /*   9 */ "unused009",
    /*  10 */ "LUMBC0010E The following ZEL error occurred: %s",
    /*  11 */ "unused011",
    /*  12 */ "unused012",
    /*  13 */ "unused013",
    /*  14 */ "unused014",
    /*  15 */ "unused015",
    /*  16 */ "unused016",
    /*  17 */ "unused017",
    /*  18 */ "unused018",
    /*  19 */ "unused019",
    /*  20 */ "LUMBC0020E Out of memory.",
    /*  21 */ "unused021",
    /*  22 */ "unused022",
    /*  23 */ "unused023",
    /*  24 */ "unused024",
    /*  25 */ "unused025",
    /*  26 */ "unused026",
    /*  27 */ "unused027",
    /*  28 */ "unused028",
    /*  29 */ "unused029",
    /*  30 */ "LUMBC0030E A value must be specified for the property '%s' .",
    /*  31 */ "LUMBC0031E Property '%1$s' must be %2$d characters or less.",
    /*  32 */
    "LUMFH0032E Property '%1$s' must be a valid file path for this platform, but value '%2$s' was "
    "given.",
    /*  33 */
    "LUMBC0033E A \"NULL\" value for parameter %1$s was passed to the function %2$s. The function "
    "call will be ignored.",
    /*  34 */
    "LUM0034E A negative value for parameter %1$s was passed to the function %2$s. The function "
    "call will be ignored.",
    /*  35 */
    "LUMLG0035E A logger of class %s could not get the host name. The host name will not be "
    "logged.",
    /*  36 */
    "LUMFH0036W Could not load codeset %s. Logged text will be stored in UTF-8 encoding instead.",
    /*  37 */ "unused037",
    /*  38 */ "unused038",
    /*  39 */ "unused039",
    /*  40 */ "LUMFH0040E Unable to get directory list for the file: %s",
    /*  41 */ "unused041",
    /*  42 */ "unused042",
    /*  43 */ "unused043",
    /*  44 */ "unused044",
    /*  45 */ "unused045",
    /*  46 */ "unused046",
    /*  47 */ "unused047",
    /*  48 */ "unused048",
    /*  49 */ "unused049",
    /*  50 */ "LUMTK0050W Failed to initialize the Lumlog toolkit.",
    /*  51 */ "LUM0051E The log manager could not read the properties file %s.",
    /*  52 */
    "LUM0052E The value of property '%s' in the properties file could not be parsed, because it "
    "contains a backslash character that is not part of a valid escape sequence.",
    /*  53 */ "unused053",
    /*  54 */ "unused054",
    /*  55 */ "unused055",
    /*  56 */ "unused056",
    /*  57 */ "unused057",
    /*  58 */ "unused058",
    /*  59 */ "unused059",
    /*  60 */ "LUMBC0060W The object named '%s' is corrupt.",
    /*  61 */ "LUMBC0061W Object '%1$s' exists but is of class '%2$s' instead of '%3$s' .",
    /*  62 */ "LUMBC0062W Class '%1$s' must be defined before object '%2$s' can be created.",
    /*  63 */ "LUMBC0063W A class must be specified before object '%1$s' can be created.",
    /*  64 */ "unused064",
    /*  65 */ "unused065",
    /*  66 */ "unused066",
    /*  67 */ "unused067",
    /*  68 */ "unused068",
    /*  69 */ "unused069",
    /*  70 */ "LUMBC0070W The logging method parameter list did not end with a NULL.",
    /*  71 */ "LUMBC0071W The logging method's parameter list is missing type markers.",
    /*  72 */ "LUMMP0072W Could not read the active log file %1s during log file rollover.",
    /*  73 */ "LUMMP0073W Could not write to the backup log file %1s during log file rollover.",
    /*  74 */
    "LUMMP0074W The value %1s is not a valid file permission mask for file handler %2s. Please "
    "specify a four-digit octal value (with a leading zero).",
    /*  75 */
    "LUMMP0075W Could not set file %1s to permission mode %2o. The system error code is %3d.",
    /*  76 */
    "LUMFF0020W The property 'mode' for message ID filter %1s was set to unknown value %2s. "
    "Expected values are 'BLOCK' or 'PASSTHRU'.",
    /*  77 */
    "LUMFH0077W Property 'maxFiles' will be ignored for file handler %1s, because the value %2d is "
    "not greater than zero.",
    /*  78 */
    "LUMFH0078W Property 'maxFileBytes' will be ignored for file handler '%1s', because the value "
    "%2d is not greater than zero.",
    /*  79 */
    "LUMFH0079W Property 'maxFileBytes' will be ignored for file handler '%1s', because property "
    "'maxFiles' is set to 1.",
    /*  80 */ "unused080",
    /*  81 */ "unused081",
    /*  82 */ "unused082",
    /*  83 */ "unused083",
    /*  84 */ "unused084",
    /*  85 */ "unused085",
    /*  86 */ "unused086",
    /*  87 */ "unused087",
    /*  88 */ "unused088",
    /*  89 */ "unused089",
    /*  90 */ "unused090",
    /*  91 */ "unused091",
    /*  92 */ "unused092",
    /*  93 */ "unused093",
    /*  94 */ "unused094",
    /*  95 */ "unused095",
    /*  96 */ "unused096",
    /*  97 */ "unused097",
    /*  98 */ "unused098",
    /*  99 */ "unused099",
    /* 100 */ "Logger for basic messages",
    /* 101 */ "Logger for messages with detailed problem data",
    /* 102 */ "unused102",
    /* 103 */ "unused103",
    /* 104 */ "unused104",
    /* 105 */ "unused105",
    /* 106 */ "unused106",
    /* 107 */ "unused107",
    /* 108 */ "unused108",
    /* 109 */ "unused109",
    /* 110 */ "Filters messages by level",
    /* 111 */ "unused111",
    /* 112 */ "unused112",
    /* 113 */ "unused113",
    /* 114 */ "unused114",
    /* 115 */ "unused115",
    /* 116 */ "unused116",
    /* 117 */ "unused117",
    /* 118 */ "unused118",
    /* 119 */ "unused119",
    /* 120 */ "Handles output to the console",
    /* 121 */ "Handles output to local log files",
    /* 122 */ "unused122",
    /* 123 */ "unused123",
    /* 124 */ "unused124",
    /* 125 */ "unused125",
    /* 126 */ "unused126",
    /* 127 */ "unused127",
    /* 128 */ "unused128",
    /* 129 */ "unused129",
    /* 130 */ "Formats a basic message summary.",
    /* 131 */ "Formats all message data as an XML record.",
    /* 132 */ "unused132",
    /* 133 */ "unused133",
    /* 134 */ "unused134",
    /* 135 */ "unused135",
    /* 136 */ "unused136",
    /* 137 */ "unused137",
    /* 138 */ "unused138",
    /* 139 */ "unused139",
    /* 140 */ "Filters events based on their YMS message ids",
    /* 141 */
    "Performs First Failure Data Capture (FFDC) actions based on the YMS message ids of incoming "
    "events.",
    /* 142 */
    "Copies local files to a problem determination directory, based on the YMS message ids of "
    "incoming events.",
    /* 143 */ "unused143",
    /* 144 */ "unused144",
    /* 145 */ "unused145",
    /* 146 */ "unused146",
    /* 147 */ "unused147",
    /* 148 */ "unused148",
    /* 149 */ "unused149",
    /* 150 */ "unused150",
    /* 151 */
    "LUMFF0011E No triggering filter has been specified for the First Failure Data Capture handler "
    "%s.",
    /* 152 */
    "LUMFF0012E The First Failure Data Capture base directory has not been specified for the "
    "handler %s.",
    /* 153 */ "LUMFF0013E The directory %1$s needed by object %2$s could not be created.",
    /* 154 */
    "LUMFF0014W Could not delete all the oldest files in the FFDC directory %1$s to reduce the "
    "disk space below the first warning limit, %2$.2f percent of the maxiumum disk space, %3$ld "
    "bytes, for handler, %4$s.",
    /* 155 */
    "LUMFF0015I Attempting to delete the oldest files in the FFDC directory, %1$s, to reduce it "
    "below the first warning limit, %2$.2f, percent of the maximum disk space, %3$ld. This is "
    "approximately %4$ld bytes being deleted by handler, %5$s.",
    /* 156 */ "unused156",
    /* 157 */ "unused157",
    /* 158 */ "unused158",
    /* 159 */ "unused159",
    /* 160 */
    "LUMFF0060W The First Failure Data Capture (FFDC) disk space requested has exceeded %1$.2f "
    "percent of the maximum disk space, %2$ld bytes. The current space used is %3$ld bytes, and "
    "the estimated space needed to complete the FFDC action is %4$ld bytes for handler, %5$s.",
    /* 161 */
    "LUMFF0061E First Failure Data Capture (FFDC) actions cannot be peformed since the maximum "
    "disk space allocated for FFDC will be exceeded and quota policy is QUOTA_SUSPEND. The disk "
    "space used by directory, %1$s is %2$ld bytes and the maximum disk space specified for FFDC "
    "for handler, %3$s, is %4$ld bytes.",
    /* 162 */
    "LUMFF0062W Could not find the file %1s to be copied by the file copying handler %2s.",
    /* 163 */ "LUMFF0063W The file copying handler %1s could not copy the file %2s.",
    /* 164 */ "LUMFF0064E Could not create the zip file %s.",
    /* 165 */ "LUMFF0065E The specified zip command '%s'. does not exist or cannot be run.",
};

// Gives the row for a message number as a pointer to a string literal, which the caller must
// neither change nor free. For example, 20 yields "LUMBC0020E Out of memory.", while -1 and
// LUM_MSG_TABLE_SIZE yield nullptr. The number is the row and not the digits in the message id:
// row 76 holds the text whose id is LUMFF0020W. Row 0 and the filler rows are returned like any
// other, so a non-null result does not prove that the number belongs to a real message.
const char* lumMsgText(int number) {
    // Both bounds are tested before the array is indexed, and && stops at the first that fails, so
    // an invalid number does not read outside the table. The conditional operator binds more
    // loosely than &&, which makes the pair of tests one condition. The upper bound is exclusive
    // because rows count from 0.
    return number >= 0 && number < LUM_MSG_TABLE_SIZE ? lummsg[number] : nullptr;
}
