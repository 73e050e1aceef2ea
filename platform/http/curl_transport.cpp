#include "platform/http/curl_transport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/multipart.h"

namespace velquist {
namespace {

constexpr long kMaxRedirects = 10;

// `url` without the user information of its authority, so that no password reaches a text.
std::string without_userinfo(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto authority = scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", authority);
  const auto at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(at + 1));
}

// `url` as it may appear in an error text: control characters percent-encoded, so a hand-edited
// address cannot break or forge the lines it is shown on.
std::string shown_url(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : without_userinfo(url)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += '%';
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

// Follows the replies of one transfer through the header callback. With redirects followed,
// several header blocks arrive; the last complete one belongs to the reply we hand back.
struct Transfer {
  std::string body;
  int status = 0;  // of the header block being received
  bool headers_done = false;
  long complete_blocks = 0;  // final (non-1xx) header blocks received in full
  bool too_large = false;     // the body passed kMaxReplyBodyBytes; reading stopped
  bool unauthorized = false;  // a 401's headers are in; its body is not waited for
};

// Returning less than was given makes libcurl end the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (size * count > kMaxReplyBodyBytes - t.body.size()) {
    t.too_large = true;
    return 0;
  }
  t.body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK", "HTTP/2 204": the status follows the first space.
    const auto space = line.find(' ');
    int status = 0;
    for (auto i = space + 1; space != std::string_view::npos && i < line.size() && i < space + 4;
         ++i) {
      if (line[i] < '0' || line[i] > '9') break;
      status = status * 10 + (line[i] - '0');
    }
    t.status = status;
    t.headers_done = false;
    t.body.clear();
  } else if ((line == "\r\n" || line == "\n") && t.status >= 200) {
    t.headers_done = true;
    ++t.complete_blocks;
    if (t.status == 401) {
      t.unauthorized = true;
      return 0;
    }
  }
  return size * count;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Whether the request line, its headers and all `body_size` bytes of its body went out: what
// the transport knows about whether the service may have received the request in full.
bool sent_in_full(CURL* h, std::size_t body_size) {
  long request_size = 0;
  curl_off_t uploaded = 0;
  if (curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_size) != CURLE_OK ||
      curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded) != CURLE_OK) {
    return false;
  }
  return request_size > 0 && uploaded >= 0 && static_cast<std::size_t>(uploaded) >= body_size;
}

Error transfer_error(CURLcode code, const std::string& url, bool sent) {
  std::string text = curl_easy_strerror(code);
  return (sent ? Error::answer_lost(std::move(text)) : Error::http_client(std::move(text)))
      .context("error sending request for url (" + shown_url(url) + ")");
}

class CurlTransport final : public HttpTransport {
 public:
  CurlTransport() { init_http(); }

  Result<HttpResponse> send(const HttpRequest& request) override {
    if (auto valid = validate_headers(request); !valid) return fail(valid.error());
    if (!has_http_scheme(request.url)) {
      return fail(Error::http_client("invalid request: the URL (" + shown_url(request.url) +
                                     ") does not begin with http:// or https://"));
    }

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail(Error::http_client("the HTTP client could not be created"));
    CURL* h = easy.get();

    std::vector<std::string> lines;
    for (const HttpHeader& hd : request.headers) {
      // "Name;" is libcurl's way to send a header with an empty value.
      lines.push_back(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
    }
    // libcurl would label a bare POST as a form; without a body there is no Content-Type.
    if (request.header("Content-Type") == nullptr) lines.emplace_back("Content-Type:");
    std::unique_ptr<curl_slist, ListDeleter> header_list;
    for (const std::string& line : lines) {
      curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
      if (grown == nullptr)
        return fail(Error::http_client("out of memory while building the request"));
      (void)header_list.release();  // `grown` is the same list, or a new one when it was empty
      header_list.reset(grown);
    }

    std::string encoded_form;
    std::string_view payload;
    if (const auto* bytes = std::get_if<std::string>(&request.body)) payload = *bytes;
    if (const auto* form = std::get_if<MultipartForm>(&request.body)) {
      encoded_form = encode_multipart(*form);
      payload = encoded_form;
    }

    Transfer transfer;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A POST or PUT followed across a redirect would resend its body (a clip) and its token to
    // the target, or turn into a GET whose 200 looks like the service's acceptance.
    const bool follows = request.method == HttpMethod::Get;
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follows ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    if (request.limits.connect) {
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(request.limits.connect->count()));
    }
    if (request.limits.total) {
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total->count()));
    }
    if (request.method == HttpMethod::Get) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.empty() ? "" : payload.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      if (request.method == HttpMethod::Put) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    }

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) {
      HttpResponse reply{transfer.status, std::move(transfer.body)};
      char* target = nullptr;
      if (!follows && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) == CURLE_OK &&
          target != nullptr) {
        reply.redirect_to = shown_url(target);
      }
      return reply;
    }
    if (transfer.unauthorized) return HttpResponse{401, std::string()};
    if (transfer.too_large) {
      return HttpResponse{transfer.status,
                          fail(Error::http_client("the reply is larger than " +
                                                  std::to_string(kMaxReplyBodyBytes >> 20) +
                                                  " MiB")
                                   .context("error reading the response body"))};
    }

    // A reply whose header block arrived in full, and that libcurl was not about to leave for
    // a redirect, is handed back with the failure as its body, so that its status still counts.
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    if (code != CURLE_TOO_MANY_REDIRECTS && transfer.headers_done &&
        transfer.complete_blocks > redirects) {
      return HttpResponse{transfer.status, fail(Error::http_client(curl_easy_strerror(code))
                                                    .context("error reading the response body"))};
    }
    return fail(transfer_error(code, request.url, sent_in_full(h, payload.size())));
  }
};

}  // namespace

void init_http() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::shared_ptr<HttpTransport> make_curl_transport() { return std::make_shared<CurlTransport>(); }

}  // namespace velquist
