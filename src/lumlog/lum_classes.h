// The library's built-in classes and the operations of the other modules
// that the core (toolkit, objects, configurations) calls. Every module that
// defines one of these includes this header, so the compiler checks that
// both sides agree.
#pragma once

#include "lumlog/lum_event.h"
#include "lumlog/lum_object.h"

// Registration of the built-in classes, called in this order when the class
// table is made (under the API mutex, so they use the lumIntlAdd...Class
// forms). Each registers its kind's classes in this order:
//   loggers:    lum_basiclogger, lum_pdlogger
//   filters:    lum_levelfilter, lum_msgidfilter
//   handlers:   lum_consolehandler, lum_stderrhandler, lum_filehandler,
//               lum_multiproc_filehandler,
//               then the FFDC handlers lum_ffdc_trigger_handler and
//               lum_ffdc_filecopy_handler
//   formatters: lum_basicformatter, lum_xmlformatter, lum_mrvtraceformatter
void lumIntlRegisterLoggerClasses();
void lumIntlRegisterFilterClasses();
void lumIntlRegisterHandlerClasses();
void lumIntlRegisterFormatterClasses();

// Defaults of the class registration.
int LumBasicFilterFProcess(LumObject* filter, LumEvent* event);
int LumLevelFilterFIsLoggable(LumObject* filter, LumEvent* event);
int LumBasicHandlerFProcess(LumObject* handler, LumEvent* event);
int LumBasicHandlerFOpen(LumObject* handler);
int LumBasicHandlerFClose(LumObject* handler);
char* LumBasicFormatterFFormat(LumObject* formatter, LumEvent* event);
char* LumBasicFormatterFGetHeader(LumObject* formatter);
char* LumBasicFormatterFGetTrailer(LumObject* formatter);
// Binds a formatter to a handler (releasing the one bound so far).
void lumIntlHandlerSetFormatter(LumObject* handler, LumObject* formatter);
