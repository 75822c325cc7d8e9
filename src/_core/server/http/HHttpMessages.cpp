/*
 * Holds the request and reply types that handlers use: case-insensitive header lookup, checks on
 * header names and values, and a reply body kept in one of three forms. A body is owned text,
 * outside bytes kept alive by an owner pointer, or a range of an open file (a descriptor of zero
 * or more). An HHttpLater wraps the function that delivers a reply, takes it at most once, and
 * answers 500 if it is dropped unsent.
 */
#include "_core/server/http/HHttpPrivate.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

bool hhttp::equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The four-iterator std::equal returns false when the lengths differ. Only A–Z are folded, so
    // "Content-Type" matches "content-type" but other bytes must match exactly.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

namespace {

// Scans in order and returns the first match, pointing into the container, so the pointer holds
// only while the headers are unchanged. Works for both owned strings and views through
// second_type.
template <class Headers>
const typename Headers::value_type::second_type* findHeader(const Headers& headers,
                                                            std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (hhttp::equalsIgnoringCase(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

// The token characters of HTTP field names: letters, digits and these symbols.
bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void checkField(const std::string& name, const std::string& value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) {
        throw std::invalid_argument("invalid header name: " + name);
    }
    // The length 3 keeps the NUL in the set; a plain literal would stop at "\r\n".
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        throw std::invalid_argument("invalid value for header " + name);
    }
}

// Fields from setHeader are searched before the prepared ones, so they win on lookup.
const std::string* findResponseHeader(const HHttpHeaders& headers, const HHttpFields* fields,
                                      std::string_view name) {
    if (const auto* value = findHeader(headers, name)) {
        return value;
    }
    return fields ? findHeader(fields->headers(), name) : nullptr;
}

} // namespace

std::string_view HHttpRequest::header(std::string_view name) const {
    const auto* value = findHeader(headers, name);
    return value ? *value : std::string_view();
}

bool HHttpRequest::hasHeader(std::string_view name) const {
    return findHeader(headers, name) != nullptr;
}

void HHttpResponse::setStatus(int status) {
    // 99 and 1000 throw; 100 and 999 pass.
    if (status < 100 || status > 999) {
        throw std::invalid_argument("HTTP status out of range: " + std::to_string(status));
    }
    status_ = status;
}

HHttpFields::HHttpFields(HHttpHeaders headers) {
    for (auto& [name, value] : headers) {
        // Every field is checked before framing fields are skipped, so a bad Connection value
        // still throws.
        checkField(name, value);
        if (hhttpdetail::isFramingField(name)) {
            continue;
        }
        // text_ and headers_ keep the same order and the same fields.
        text_.append(name).append(": ").append(value).append("\r\n");
        headers_.emplace_back(std::move(name), std::move(value));
    }
}

void HHttpResponse::setHeader(std::string name, std::string value) {
    checkField(name, value);
    // Removes every case-insensitive match, then appends, so a replaced header moves to the end.
    std::erase_if(headers_,
                  [&](const auto& field) { return hhttp::equalsIgnoringCase(field.first, name); });
    headers_.emplace_back(std::move(name), std::move(value));
}

void HHttpResponse::setFields(std::shared_ptr<const HHttpFields> fields) {
    fields_ = std::move(fields);
}

std::string HHttpResponse::header(std::string_view name) const {
    const auto* value = findResponseHeader(headers_, fields_.get(), name);
    return value ? *value : std::string();
}

bool HHttpResponse::hasHeader(std::string_view name) const {
    return findResponseHeader(headers_, fields_.get(), name) != nullptr;
}

void HHttpResponse::write(std::string_view text) {
    if (fileBody()) {
        throw std::logic_error("a file body cannot be appended to");
    }
    // An outside body is first copied into text_ and its owner released. For example, setBody with
    // "abc" and then write("d") leaves an owned "abcd".
    if (external_) {
        text_.assign(data_, size_);
        owner_.reset();
        external_ = false;
    }
    text_.append(text);
}

void HHttpResponse::setBody(std::shared_ptr<const void> owner, const char* data, std::size_t size) {
    text_.clear();
    owner_ = std::move(owner);
    data_ = data;
    size_ = size;
    // Clears any file body, so fileBody() turns false.
    descriptor_ = -1;
    external_ = true;
}

void HHttpResponse::setFileBody(std::shared_ptr<const void> owner, int descriptor,
                                std::uint64_t offset, std::uint64_t length) {
    if (descriptor < 0) {
        throw std::invalid_argument("no file to send");
    }
    text_.clear();
    owner_ = std::move(owner);
    data_ = nullptr;
    size_ = length;
    offset_ = offset;
    descriptor_ = descriptor;
    external_ = false;
}

std::string_view HHttpResponse::body() const {
    if (fileBody()) {
        return {};
    }
    return external_ ? std::string_view(data_, size_) : std::string_view(text_);
}

std::uint64_t HHttpResponse::bodyLength() const {
    return fileBody() || external_ ? size_ : text_.size();
}

std::uint64_t HHttpResponse::ownedBytes() const {
    if (fileBody())
        return 0;
    if (!external_)
        return text_.size();
    // Outside bytes count only when this reply holds the sole reference to their owner. A null
    // owner counts 0.
    return owner_ && owner_.use_count() == 1 ? size_ : 0;
}

HHttpLater HHttpResponse::later() {
    if (!laterSource_) {
        throw std::logic_error("this reply cannot be sent later");
    }
    deferred_ = true;
    // Clearing laterSource_ makes a second call throw.
    return HHttpLater(std::exchange(laterSource_, nullptr)->laterDelivery());
}

HHttpLater::HHttpLater(Deliver deliver) : deliver_(std::move(deliver)) {}

HHttpLater::HHttpLater(HHttpLater&& other) noexcept : deliver_(std::exchange(other.deliver_, {})) {}

HHttpLater& HHttpLater::operator=(HHttpLater&& other) noexcept {
    if (this != &other) {
        // The sender being replaced is moved into `dropped`, so if it was unsent its 500 goes out
        // when `dropped` is destroyed.
        HHttpLater dropped(std::move(*this));
        deliver_ = std::exchange(other.deliver_, {});
    }
    return *this;
}

HHttpLater::~HHttpLater() {
    if (!deliver_) {
        return;
    }
    try {
        HHttpResponse failed;
        failed.setStatus(500);
        failed.end();
        // An unsent sender answers 500 with an empty body.
        deliver_(std::move(failed));
    } catch (...) {
        // Out of memory while failing: the connection closes when the server stops.
    }
}

void HHttpLater::send(HHttpResponse response) {
    if (!deliver_) {
        throw std::logic_error("reply sent twice");
    }
    // deliver_ is emptied before the call, so a second send throws and the destructor sends
    // nothing.
    std::exchange(deliver_, nullptr)(std::move(response));
}

bool hhttpdetail::isFramingField(std::string_view name) {
    return hhttp::equalsIgnoringCase(name, "Content-Length") ||
           hhttp::equalsIgnoringCase(name, "Transfer-Encoding") ||
           hhttp::equalsIgnoringCase(name, "Connection");
}
