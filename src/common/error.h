#pragma once
// Errors are values. Each layer prefixes what it was doing, so the text a client finally
// sees reads outer-to-inner: "Template generation failed, template id: a. open: no such file".

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace common {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

// Status is a Result without a value.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

template <class... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error{fmt::format(f, std::forward<Args>(args)...)});
}

// Prefixes the error with "where: ".
inline Error Within(std::string_view where, Error e) {
  e.message = std::string(where) + ": " + e.message;
  return e;
}

}  // namespace common
