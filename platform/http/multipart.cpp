#include "platform/http/multipart.h"

namespace velquist {
namespace {

// Quoted-string content of a name or file name: the characters that would end the quoted
// string or the header line are percent-encoded, as browsers do.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string encode_multipart(const MultipartForm& form) {
  std::string out;
  for (const FormPart& part : form.parts) {
    out += "--" + form.boundary + "\r\n";
    out += "Content-Disposition: form-data; name=" + quoted(part.name);
    if (part.file_name) out += "; filename=" + quoted(*part.file_name);
    out += "\r\n";
    if (part.content_type) out += "Content-Type: " + *part.content_type + "\r\n";
    out += "\r\n";
    out += part.content;
    out += "\r\n";
  }
  out += "--" + form.boundary + "--\r\n";
  return out;
}

}  // namespace velquist
