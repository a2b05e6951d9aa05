// Compiled by CTest, never linked: a Status built from anything but a bool
// must not compile.  Case 0 is the control (a bool, which compiles), so that
// a failure of the other cases shows the refusal and not a broken command.
#include "core/filter_status.h"

#ifndef ZOLK_CASE
#define ZOLK_CASE 0
#endif

#if ZOLK_CASE == 0
Status converted(bool ok) { return ok; }
Status failed() { return RC_ERROR; }
#elif ZOLK_CASE == 1
// The procedural failure code: read as success if it converted.
Status failed() { return 255; }
#elif ZOLK_CASE == 2
// The procedural success code: read as failure if it converted.
Status converted() { return 0; }
#elif ZOLK_CASE == 3
// A pointer's truth is not a result.
Status opened(const char* path) { return path; }
#endif
