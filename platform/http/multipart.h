#pragma once

#include <string>

#include "platform/http/http_transport.h"

namespace velquist {

// The multipart/form-data body of `form` (RFC 7578): each part opens with "--boundary", carries
// Content-Disposition with its name (and the file name for a file part), then Content-Type when
// it has one, a blank line and its bytes; CRLF line ends; the closing delimiter ends the body.
std::string encode_multipart(const MultipartForm& form);

}  // namespace velquist
