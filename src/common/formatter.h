#pragma once
// Response envelopes. Both formatters are stateless singletons; a handler holds a pointer to
// the current one and may switch while handling a request.

#include <string>
#include <string_view>

#include "common/http.h"

namespace common {

// Error codes inside the envelope.
inline constexpr int kCodeBadRequest = 1;       // HTTP 400
inline constexpr int kCodeGenerationFailed = 2; // HTTP 200
inline constexpr int kCodeMergeFailed = 300;    // HTTP 200
inline constexpr int kCodePrintFormFailed = 400;// HTTP 200

class ResponseFormatter {
 public:
  virtual ~ResponseFormatter() = default;
  virtual std::string_view GetHttpContentType() const = 0;
  void SendBadRequestResponse(HttpReply& reply, std::string_view message) const;
  void SendErrorResponse(HttpReply& reply, int code, std::string_view message, int status) const;
  void SendSuccessfulResponse(HttpReply& reply, std::string_view payload) const;
  void SetHttpContentType(HttpReply& reply) const;

  // The bytes of an error envelope, trailing line feed included.
  virtual std::string ErrorEnvelope(int code, std::string_view message) const = 0;

 protected:
  virtual std::string_view SuccessOpen() const = 0;
  virtual std::string_view SuccessClose() const = 0;
};

const ResponseFormatter& JsonResponseFormatter();
const ResponseFormatter& XmlResponseFormatter();

// Message escaping of the two envelopes.
std::string EscapeJsonMessage(std::string_view message);
std::string EscapeXmlMessage(std::string_view message);

}  // namespace common
