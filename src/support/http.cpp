/*
 * Sends HTTP requests through libcurl's easy interface. Client keeps the options; send and both
 * download calls go to perform, which builds the header list, points libcurl's callbacks at a
 * per-call Transfer, runs the transfer, hands the outgoing head to the test recorder, and turns
 * the outcome into a Response or an Error. Every error made here starts with kClientFailurePrefix,
 * which is_client_failure, describe_failure and is_cut_short look for in an error's chain. Percent
 * and form encoding and reason phrases are plain helpers beside it.
 */
#include "support/http.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace qm::http {

namespace {

// Every error this client makes starts with this text, so callers can tell "no answer" apart.
constexpr std::string_view kClientFailurePrefix = "HTTP client: ";

// All client failures pass through here, which keeps the prefix check in is_client_failure
// reliable.
Error client_error(std::string_view what) { return Error(fmt::format("{}{}", kClientFailurePrefix, what)); }

// libcurl is set up once per process; the outcome is stored, so a failed set-up fails every later
// call the same way.
Result<void> global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) return client_error(fmt::format("libcurl initialisation failed: {}", curl_easy_strerror(code)));
    return {};
}

// Allocated once and never destroyed, so recording during static destruction still finds a live
// mutex and function.
std::mutex& recorder_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::function<void(const std::string&)>& recorder() {
    static auto* r = new std::function<void(const std::string&)>;
    return *r;
}

// A CR or LF would end a header line early, so header names, header values, the URL and the
// User-Agent are refused when they contain one.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// ASCII case-insensitive comparison, used for header names.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Trailing CR and LF are also cut because every header line arrives with its line ending.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// What one transfer collects; the callbacks below write into it.
struct Transfer {
    // Holds headers and status; the body only when no chunk sink is given.
    Response response;
    const ChunkSink* sink = nullptr;
    const ProgressFn* progress = nullptr;
    const HeadSink* head_sink = nullptr;
    CURL* curl = nullptr;
    bool sink_stopped = false;
    std::string head;  // the request head, for the test recorder
};

// Called with size * count bytes; returning 0 (less than given) makes libcurl stop the transfer
// with a write error.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view chunk(data, size * count);
    if (t->sink) {
        if (!(*t->sink)(chunk)) {
            t->sink_stopped = true;
            return 0;  // makes libcurl end the transfer with a write error
        }
    } else {
        t->response.body.append(chunk);
    }
    return chunk.size();
}

// At the blank line after a final status's headers: hands the head to its receiver, if any.
bool deliver_head(Transfer& t) {
    // An empty head receiver counts as none. Interim answers (status below 200, such as 100) are
    // skipped, so only the final status's headers are delivered.
    if (!t.head_sink || !*t.head_sink) return true;
    long status = 0;
    (void)curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return true;
    Response head;
    head.status = static_cast<int>(status);
    head.headers = t.response.headers;
    if ((*t.head_sink)(head)) return true;
    t.sink_stopped = true;
    return false;
}

// Called once per header line. Example: "Content-Length: 42\r\n" becomes the pair
// {"Content-Length", "42"}; a line without a colon is ignored.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->response.headers.clear();  // a new status line (after an interim answer) starts afresh
    } else if (trim(line).empty()) {
        // Returning 0 here aborts the transfer when the head receiver refused the response.
        if (!deliver_head(*t)) return 0;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        t->response.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
    return line.size();
}

// dltotal is 0 while the size is unknown, which is passed on as no total; returning 0 lets the
// transfer go on.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->progress && *t->progress) {
        std::optional<std::uint64_t> total;
        if (dltotal > 0) total = static_cast<std::uint64_t>(dltotal);
        (*t->progress)(static_cast<std::uint64_t>(dlnow), total);
    }
    return 0;
}

// Only the outgoing head is collected; any other debug data is dropped.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type == CURLINFO_HEADER_OUT) static_cast<Transfer*>(user)->head.append(data, size);
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// The return after the switch covers a value outside the enumerators.
const char* method_name(Method m) {
    switch (m) {
        case Method::Get: return "GET";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Patch: return "PATCH";
        case Method::Delete: return "DELETE";
    }
    return "GET";
}

// On failure the partial list is still owned by list and is freed on return. An empty value is
// sent as "Name;", libcurl's form for a header with an empty value.
Result<SlistPtr> build_header_list(const Request& request) {
    SlistPtr list;
    auto append = [&list](const std::string& line) {
        curl_slist* head = curl_slist_append(list.get(), line.c_str());
        if (!head) return false;
        if (!list) list.reset(head);  // appending to a list keeps its head
        return true;
    };
    bool has_content_type = false;
    for (const auto& h : request.headers) {
        if (h.name.empty() || has_line_break(h.name) || has_line_break(h.value) || h.name.find(':') != std::string::npos)
            return client_error(fmt::format("invalid header `{}`", h.name));
        if (iequals(h.name, "Content-Type")) has_content_type = true;
        if (!append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return client_error("out of memory");
    }
    // libcurl would otherwise add a form Content-Type to a body-less POST and Expect to large bodies.
    if (!has_content_type && !append("Content-Type:")) return client_error("out of memory");
    // "Content-Type:" with no value removes libcurl's default header, and "Expect:" stops it from
    // waiting for 100 Continue.
    if (!append("Expect:")) return client_error("out of memory");
    return list;
}

Result<void> configure(CURL* c, const ClientOptions& options, const Request& request, curl_slist* headers,
                       Transfer& transfer) {
    // Checked before any option is set, so a bad URL never reaches libcurl.
    if (has_line_break(request.url)) return client_error("invalid URL");
    bool ok = true;
    // Every option is tried; ok turns false at the first failed call and stays false.
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()));
    set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    if (!options.user_agent.empty()) set(curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str()));
    // Without a configured time-out, no limit is set and libcurl's default applies.
    if (options.timeout) set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count())));
    set(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers));
    // A POST always gets a body, empty when none is given, so libcurl sends it as a POST with no
    // data.
    const bool has_body = request.body.has_value() || request.method == Method::Post;
    if (has_body) {
        // libcurl keeps the pointer until the transfer ends: it must point into the request.
        const char* data = request.body ? request.body->c_str() : "";
        const size_t size = request.body ? request.body->size() : 0;
        set(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size)));
        set(curl_easy_setopt(c, CURLOPT_POSTFIELDS, data));
    }
    // POSTFIELDS makes libcurl send POST, so any other method with a body, and every method other
    // than GET and POST, is named explicitly. A PUT without a body gets CUSTOMREQUEST "PUT"; a
    // plain GET gets nothing.
    if (request.method != Method::Post && (has_body || request.method != Method::Get))
        set(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_name(request.method)));
    set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body));
    set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer));
    set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header));
    set(curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer));
    set(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress));
    set(curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer));
    set(curl_easy_setopt(c, CURLOPT_NOPROGRESS, transfer.progress ? 0L : 1L));
    // The debug callback only sees the outgoing head; nothing is printed.
    set(curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug));
    set(curl_easy_setopt(c, CURLOPT_DEBUGDATA, &transfer));
    set(curl_easy_setopt(c, CURLOPT_VERBOSE, 1L));
    // Any failed option makes the whole request fail before anything is sent.
    if (!ok) return client_error("failed to configure the request");
    return {};
}

// Runs under the recorder mutex, so a recorder being replaced is never called half-set.
void record_head(const std::string& head) {
    std::lock_guard<std::mutex> lock(recorder_mutex());
    if (recorder()) recorder()(head);
}

// A null member means that receiver is not used; send passes all three as null.
struct Receivers {
    const HeadSink* head = nullptr;
    const ChunkSink* sink = nullptr;
    const ProgressFn* progress = nullptr;
};

// Redirects are not followed, so libcurl only reports the target it would have gone to.
void note_redirect(CURL* c, Response& response) {
    char* target = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) response.redirect_url = target;
}

// The header list and the request outlive curl_easy_perform, because libcurl reads both during the
// transfer. The error buffer starts zeroed, so an empty first byte means libcurl wrote no message.
Result<Response> perform(const ClientOptions& options, const Request& request, const Receivers& receivers) {
    if (auto init = global_init(); !init) return init.error();
    CurlPtr curl(curl_easy_init());
    if (!curl) return client_error("failed to create a transfer handle");
    auto headers = build_header_list(request);
    if (!headers) return headers.error();
    Transfer transfer;
    transfer.sink = receivers.sink;
    transfer.progress = receivers.progress;
    transfer.head_sink = receivers.head;
    transfer.curl = curl.get();
    if (auto configured = configure(curl.get(), options, request, headers->get(), transfer); !configured)
        return configured.error();
    char message[CURL_ERROR_SIZE] = {};
    (void)curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, message);
    CURLcode code = curl_easy_perform(curl.get());
    // The head is recorded even when the transfer then fails.
    if (!transfer.head.empty()) record_head(transfer.head);
    // Checked before the curl code, since a stopped sink also shows up as a write error from
    // libcurl.
    if (transfer.sink_stopped) return client_error("the download was stopped by its receiver");
    long status = 0;
    (void)curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<int>(status);
    note_redirect(curl.get(), transfer.response);
    // libcurl's own message is preferred over the generic text for the code; both end in "(curl
    // error N)" for curl_code_of.
    if (code != CURLE_OK) {
        std::string detail = message[0] ? std::string(message) : std::string(curl_easy_strerror(code));
        Error failure = client_error(fmt::format("{} (curl error {})", detail, static_cast<int>(code)));
        // Before a final status line there is no answer; after it, only the body is missing.
        if (status < 200) return failure;
        transfer.response.body_error = std::move(failure);
    }
    return std::move(transfer.response);
}

}  // namespace

// First match wins, case-insensitive; later headers of the same name are not returned.
std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return h.value;
    return std::nullopt;
}

// A body cut short by a failure is reported as that failure rather than handed out as text.
Result<std::string_view> Response::text() const {
    if (body_error) return *body_error;
    return std::string_view(body);
}

// Any body error gives the fallback, even when part of the body arrived.
std::string_view Response::body_or(std::string_view fallback) const { return body_error ? fallback : body; }

// Runs libcurl's one-time set-up here too, so a failing set-up is reported when the client is
// created.
Result<Client> Client::create(ClientOptions options) {
    if (has_line_break(options.user_agent)) return client_error("invalid User-Agent");
    if (auto init = global_init(); !init) return init.error();
    return Client(std::move(options));
}

// No receivers: the whole body is collected in memory.
Result<Response> Client::send(const Request& request) const { return perform(options_, request, {}); }

// The references to sink and progress are kept only for this call's transfer.
Result<Response> Client::download(const Request& request, const ChunkSink& sink, const ProgressFn& progress) const {
    return perform(options_, request, {nullptr, &sink, &progress});
}

Result<Response> Client::download(const Request& request, const HeadSink& head, const ChunkSink& sink,
                                  const ProgressFn& progress) const {
    return perform(options_, request, {&head, &sink, &progress});
}

// Linear search; an unknown code gives an empty view.
std::string_view reason_phrase(int status) {
    static const std::pair<int, std::string_view> table[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
        {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
        {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
        {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
        {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
        {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
        {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : table)
        if (code == status) return phrase;
    return {};
}

// 404 gives "404 Not Found"; 599 gives "599 <unknown status code>".
std::string status_text(int status) {
    std::string_view phrase = reason_phrase(status);
    return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

namespace {
// Explicit ranges instead of isalnum, so the current locale never changes the result.
bool is_ascii_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_unreserved(unsigned char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Upper-case hex escapes; with space_as_plus a space becomes '+' instead of "%20".
template <typename Keep>
std::string encode(std::string_view text, Keep keep, bool space_as_plus) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out.push_back(ch);
        } else if (space_as_plus && c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}
}  // namespace

// Keeps only letters, digits and "-._~". Example: "a b/" becomes "a%20b%2F".
std::string percent_encode(std::string_view text) { return encode(text, is_unreserved, false); }

// Keeps '*' but escapes '~'. Example: {{"q","a b"},{"x","~"}} becomes "q=a+b&x=%7E"; no pairs
// gives an empty string.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto keep = [](unsigned char c) { return is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; };
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += encode(name, keep, true);
        out.push_back('=');
        out += encode(value, keep, true);
    }
    return out;
}

// True when any text in the chain is one this client made, however deeply the error was wrapped.
bool is_client_failure(const Error& error) {
    return std::any_of(error.chain().begin(), error.chain().end(),
                       [](const std::string& text) { return text.starts_with(kClientFailurePrefix); });
}

namespace {

// The curl code that perform() writes at the end of its failure texts.
std::optional<int> curl_code_of(std::string_view text) {
    // Uses the last marker and requires the text to end with ')'; anything other than plain digits
    // between them gives none.
    constexpr std::string_view kMarker = "(curl error ";
    auto at = text.rfind(kMarker);
    if (at == std::string_view::npos || !text.ends_with(')')) return std::nullopt;
    std::string_view digits = text.substr(at + kMarker.size());
    digits.remove_suffix(1);
    int code = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return code;
}

// Sorts curl codes into time-out, could not connect, failed during the exchange, and everything
// else.
FailureKind kind_of(int code) {
    switch (static_cast<CURLcode>(code)) {
        case CURLE_OPERATION_TIMEDOUT: return FailureKind::Timeout;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_PROXY: return FailureKind::Connect;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_WRITE_ERROR:
        case CURLE_READ_ERROR:
        case CURLE_TOO_MANY_REDIRECTS: return FailureKind::Request;
        default: return FailureKind::Other;
    }
}

}  // namespace

// Only the first client text in the chain is used, with the prefix removed; an error from
// elsewhere gives Other and its message.
FailureInfo describe_failure(const Error& error) {
    for (const std::string& text : error.chain()) {
        if (!text.starts_with(kClientFailurePrefix)) continue;
        FailureInfo info;
        info.description = text.substr(kClientFailurePrefix.size());
        if (auto code = curl_code_of(text)) info.kind = kind_of(*code);
        return info;
    }
    return {FailureKind::Other, error.message()};
}

// Looks only at the first client text; true when its curl code is CURLE_PARTIAL_FILE.
bool is_cut_short(const Error& error) {
    for (const std::string& text : error.chain())
        if (text.starts_with(kClientFailurePrefix)) return curl_code_of(text) == CURLE_PARTIAL_FILE;
    return false;
}

// An empty function turns recording off.
void set_request_head_recorder(std::function<void(const std::string& head)> fn) {
    std::lock_guard<std::mutex> lock(recorder_mutex());
    recorder() = std::move(fn);
}

}  // namespace qm::http
