#pragma once
#include "common/http.h"

namespace common {

// Wraps `handler` so that an exception escaping it is logged with a stack trace and
// answered with 500 "Internal Server Error"; the server keeps serving.
HttpHandler RecoverPanicsForHttpHandler(HttpHandler handler);

}  // namespace common
