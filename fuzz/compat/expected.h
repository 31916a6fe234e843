// Stand-in for <expected> in the fuzzing build only: clang cannot compile the standard
// library's own <expected> (libstdc++ 12 enables it only for a compiler that reports the full
// C++20 concepts, which clang up to 16 does not), so this gives the subset of std::expected
// the libraries under fuzzing use: construction from values, unexpected values and other
// expected objects, access, value_or and comparison. Never on the include path of the normal
// builds.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Marks a value as an error, so that an expected can tell it from a success even when both have
// the same type.
template <class E>
class unexpected {
  public:
    // Excluding unexpected itself keeps this forwarding template from winning over the copy
    // constructor when a non-const unexpected is copied.
    template <class Err = E, class = enable_if_t<!is_same_v<remove_cvref_t<Err>, unexpected> &&
                                                 is_constructible_v<E, Err>>>
    constexpr explicit unexpected(Err&& e) : error_(std::forward<Err>(e)) {}
    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }
    template <class G>
    friend constexpr bool operator==(const unexpected& a, const unexpected<G>& b) {
        return a.error() == b.error();
    }

  private:
    E error_;
};
// Taking E by value makes a string literal deduce as const char* rather than an array; the
// expected that receives it then builds its own error type from that pointer.
template <class E>
unexpected(E) -> unexpected<E>;

// The explicit default constructor stops a bare {} from being taken for this tag.
struct unexpect_t {
    explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

namespace expected_detail {
// Ends the process where the standard type would throw bad_expected_access, so callers cannot
// catch a wrong value() call.
[[noreturn]] inline void bad_access() {
    std::fputs("bad expected access\n", stderr);
    std::abort();
}
}  // namespace expected_detail

// Declared ahead of its definition because the trait specialisation below has to name it, and the
// class in turn uses the traits.
template <class T, class E>
class expected;

namespace expected_detail {
// Matches unqualified types only, so callers strip const and references first with remove_cvref_t
// where these may be present.
template <class X>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<expected<T, E>> = true;
template <class X>
inline constexpr bool is_unexpected = false;
template <class E>
inline constexpr bool is_unexpected<unexpected<E>> = true;
}  // namespace expected_detail

// Index 0 of the variant is the value and index 1 the error. Access goes by index and never by
// type, which keeps expected<string, string> unambiguous.
template <class T, class E>
class expected {
  public:
    using value_type = T;
    using error_type = E;

    constexpr expected() requires is_default_constructible_v<T> : v_(in_place_index<0>) {}
    // Implicit, so a function can return a plain value. The exclusions send tags, errors and other
    // expected objects to their own constructors; without them expected<bool, E> could be built
    // from another expected through its explicit operator bool, storing "has a value" instead of
    // the value.
    template <class U = T, class = enable_if_t<!is_same_v<remove_cvref_t<U>, expected> &&
                                               !is_same_v<remove_cvref_t<U>, in_place_t> &&
                                               !expected_detail::is_expected<remove_cvref_t<U>> &&
                                               !expected_detail::is_unexpected<remove_cvref_t<U>> &&
                                               is_constructible_v<T, U>>>
    constexpr expected(U&& v) : v_(in_place_index<0>, std::forward<U>(v)) {}
    // From an expected of other types whose value and error convert.
    template <
        class U, class G,
        class = enable_if_t<!is_same_v<expected<U, G>, expected> &&
                            is_constructible_v<T, const U&> && is_constructible_v<E, const G&>>>
    constexpr expected(const expected<U, G>& other)
        : v_(other.has_value() ? variant<T, E>(in_place_index<0>, *other)
                               : variant<T, E>(in_place_index<1>, other.error())) {}
    // Only the chosen branch of the conditional runs, so the value or the error is read just when
    // it is the one present. The same-type case is excluded and left to the implicit move
    // constructor.
    template <class U, class G,
              class = enable_if_t<!is_same_v<expected<U, G>, expected> &&
                                  is_constructible_v<T, U> && is_constructible_v<E, G>>>
    constexpr expected(expected<U, G>&& other)
        : v_(other.has_value() ? variant<T, E>(in_place_index<0>, std::move(*other))
                               : variant<T, E>(in_place_index<1>, std::move(other).error())) {}
    template <class G>
    constexpr expected(const unexpected<G>& e) : v_(in_place_index<1>, e.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& e) : v_(in_place_index<1>, std::move(e).error()) {}
    template <class... A>
    constexpr explicit expected(in_place_t, A&&... a)
        : v_(in_place_index<0>, std::forward<A>(a)...) {}
    template <class... A>
    constexpr explicit expected(unexpect_t, A&&... a)
        : v_(in_place_index<1>, std::forward<A>(a)...) {}

    constexpr bool has_value() const noexcept { return v_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    // Unchecked: get_if gives null when the error is held, so dereferencing without testing
    // has_value() first is undefined behaviour. Use value() for a checked read.
    constexpr T& operator*() & { return *std::get_if<0>(&v_); }
    constexpr const T& operator*() const& { return *std::get_if<0>(&v_); }
    constexpr T&& operator*() && { return std::move(*std::get_if<0>(&v_)); }
    constexpr T* operator->() { return std::get_if<0>(&v_); }
    constexpr const T* operator->() const { return std::get_if<0>(&v_); }
    // The check comes before the dereference, so an expected holding an error reaches bad_access()
    // and never the null pointer from get_if.
    constexpr T& value() & {
        if (!has_value()) expected_detail::bad_access();
        return **this;
    }
    constexpr const T& value() const& {
        if (!has_value()) expected_detail::bad_access();
        return **this;
    }
    constexpr T&& value() && {
        if (!has_value()) expected_detail::bad_access();
        return std::move(**this);
    }
    // The mirror of operator*: valid only while has_value() is false, and not checked.
    constexpr E& error() & { return *std::get_if<1>(&v_); }
    constexpr const E& error() const& { return *std::get_if<1>(&v_); }
    constexpr E&& error() && { return std::move(*std::get_if<1>(&v_)); }
    constexpr const T&& value() const&& {
        if (!has_value()) expected_detail::bad_access();
        return std::move(**this);
    }
    constexpr const E&& error() const&& { return std::move(*std::get_if<1>(&v_)); }
    // The fallback is converted to T only when needed, but the caller has already evaluated its
    // argument. An expected<int, E> holding an error gives 7 for value_or(7). This overload copies
    // the held value, the rvalue one moves it out.
    template <class U>
    constexpr T value_or(U&& d) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(d));
    }
    template <class U>
    constexpr T value_or(U&& d) && {
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(d));
    }

    // Differing states are unequal at once; after that test both sides hold the same alternative,
    // so the unchecked reads are valid.
    template <class U, class G>
    friend constexpr bool operator==(const expected& a, const expected<U, G>& b) {
        if (a.has_value() != b.has_value()) return false;
        return a.has_value() ? *a == *b : a.error() == b.error();
    }
    // The constraint keeps this overload from competing with the ones for expected and unexpected.
    // An expected holding an error equals no plain value.
    template <class U, class = enable_if_t<!expected_detail::is_expected<U> &&
                                           !expected_detail::is_unexpected<U>>>
    friend constexpr bool operator==(const expected& a, const U& v) {
        return a.has_value() && *a == v;
    }
    template <class G>
    friend constexpr bool operator==(const expected& a, const unexpected<G>& e) {
        return !a.has_value() && a.error() == e.error();
    }

  private:
    variant<T, E> v_;
};

// A variant cannot hold void, so monostate stands at index 0 for success and the error stays at
// index 1, as in the primary template.
template <class E>
class expected<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    // Default construction is success, which is what "return {};" means in a function returning
    // expected<void, E>.
    constexpr expected() noexcept : v_(in_place_index<0>) {}
    template <class G>
    constexpr expected(const unexpected<G>& e) : v_(in_place_index<1>, e.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& e) : v_(in_place_index<1>, std::move(e).error()) {}
    constexpr explicit expected(in_place_t) noexcept : v_(in_place_index<0>) {}
    template <class... A>
    constexpr explicit expected(unexpect_t, A&&... a)
        : v_(in_place_index<1>, std::forward<A>(a)...) {}
    // Converts only the error type; a success carries nothing to convert. G equal to E is left to
    // the implicit move constructor.
    template <class G, class = enable_if_t<!is_same_v<G, E> && is_constructible_v<E, G>>>
    constexpr expected(expected<void, G>&& other)
        : v_(other.has_value()
                 ? variant<monostate, E>(in_place_index<0>)
                 : variant<monostate, E>(in_place_index<1>, std::move(other).error())) {}

    constexpr bool has_value() const noexcept { return v_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    constexpr void operator*() const noexcept {}
    // Returns nothing, so it is called only for its check: on an error it aborts.
    constexpr void value() const {
        if (!has_value()) expected_detail::bad_access();
    }
    constexpr E& error() & { return *std::get_if<1>(&v_); }
    constexpr const E& error() const& { return *std::get_if<1>(&v_); }
    constexpr E&& error() && { return std::move(*std::get_if<1>(&v_)); }

    // Two successes are equal with nothing to compare; the short circuit means the errors are read
    // only when both sides hold one.
    friend constexpr bool operator==(const expected& a, const expected& b) {
        if (a.has_value() != b.has_value()) return false;
        return a.has_value() || a.error() == b.error();
    }
    template <class G>
    friend constexpr bool operator==(const expected& a, const unexpected<G>& e) {
        return !a.has_value() && a.error() == e.error();
    }

  private:
    variant<monostate, E> v_;
};

}  // namespace std
