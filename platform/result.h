#pragma once
// The one result type of the codebase: a value or an error, never an exception.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace trel {

enum class ErrorDomain : uint8_t { Platform, Posix, Json, Sim, Usage, Internal };

struct Error {
    Error() = default;
    Error(ErrorDomain d, int64_t c, std::string call, std::string message = {},
          std::string domainName = {})
        : domain(d),
          code(c),
          call(std::move(call)),
          message(std::move(message)),
          domainName(std::move(domainName)) {}

    ErrorDomain domain = ErrorDomain::Internal;
    int64_t code = 0;  // the platform's own code (AXError, errno, …)
    std::string call;  // the failing call, for diagnostics
    std::string message;
    // The platform's own name of the error's domain when it has one (an NSError domain such as
    // the text recognizer's); empty otherwise.
    std::string domainName;

    static Error posix(int err, std::string call);
    static Error make(ErrorDomain d, int64_t code, std::string call, std::string message = {}) {
        return Error{d, code, std::move(call), std::move(message)};
    }
    std::string describe() const;
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
    Result(Error error) : v_(std::move(error)) {}  // NOLINT

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }
    T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : err_(std::move(error)), failed_(true) {}  // NOLINT
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { return err_; }
    Error&& error() && { return std::move(err_); }

  private:
    Error err_;
    bool failed_ = false;
};

inline Result<void> success() {
    return {};
}

}  // namespace trel

// Keeps call sites flat: evaluates a Result, returns its error from the enclosing function.
#define TREL_TRY(expr)                                                \
    ({                                                                \
        auto trel_try_r_ = (expr);                                    \
        if (!trel_try_r_.ok()) return std::move(trel_try_r_).error(); \
        std::move(trel_try_r_).value();                               \
    })
#define TREL_TRY_VOID(expr)                                           \
    do {                                                              \
        auto trel_try_r_ = (expr);                                    \
        if (!trel_try_r_.ok()) return std::move(trel_try_r_).error(); \
    } while (0)
