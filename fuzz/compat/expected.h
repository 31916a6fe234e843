// Stand-in for <expected> in the fuzzing build only: clang 14 cannot compile the standard
// library's own <expected> (it needs conditionally trivial special members), so this gives
// the subset of std::expected the model reader uses. Never on the include path of the
// normal builds.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected {
  public:
    template <class Err = E, class = enable_if_t<!is_same_v<remove_cvref_t<Err>, unexpected> &&
                                                 is_constructible_v<E, Err>>>
    constexpr explicit unexpected(Err&& e) : error_(std::forward<Err>(e)) {}
    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

  private:
    E error_;
};
template <class E>
unexpected(E) -> unexpected<E>;

struct unexpect_t {
    explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

namespace expected_detail {
[[noreturn]] inline void bad_access() {
    std::fputs("bad expected access\n", stderr);
    std::abort();
}
}  // namespace expected_detail

template <class T, class E>
class expected {
  public:
    using value_type = T;
    using error_type = E;

    constexpr expected() requires is_default_constructible_v<T> : v_(in_place_index<0>) {}
    template <class U = T, class = enable_if_t<!is_same_v<remove_cvref_t<U>, expected> &&
                                               !is_same_v<remove_cvref_t<U>, in_place_t> &&
                                               is_constructible_v<T, U>>>
    constexpr expected(U&& v) : v_(in_place_index<0>, std::forward<U>(v)) {}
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
    constexpr T& operator*() & { return *std::get_if<0>(&v_); }
    constexpr const T& operator*() const& { return *std::get_if<0>(&v_); }
    constexpr T&& operator*() && { return std::move(*std::get_if<0>(&v_)); }
    constexpr T* operator->() { return std::get_if<0>(&v_); }
    constexpr const T* operator->() const { return std::get_if<0>(&v_); }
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
    constexpr E& error() & { return *std::get_if<1>(&v_); }
    constexpr const E& error() const& { return *std::get_if<1>(&v_); }
    constexpr E&& error() && { return std::move(*std::get_if<1>(&v_)); }
    template <class U>
    constexpr T value_or(U&& d) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(d));
    }

  private:
    variant<T, E> v_;
};

template <class E>
class expected<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    constexpr expected() noexcept : v_(in_place_index<0>) {}
    template <class G>
    constexpr expected(const unexpected<G>& e) : v_(in_place_index<1>, e.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& e) : v_(in_place_index<1>, std::move(e).error()) {}
    template <class... A>
    constexpr explicit expected(unexpect_t, A&&... a)
        : v_(in_place_index<1>, std::forward<A>(a)...) {}

    constexpr bool has_value() const noexcept { return v_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    constexpr void value() const {
        if (!has_value()) expected_detail::bad_access();
    }
    constexpr E& error() & { return *std::get_if<1>(&v_); }
    constexpr const E& error() const& { return *std::get_if<1>(&v_); }
    constexpr E&& error() && { return std::move(*std::get_if<1>(&v_)); }

  private:
    variant<monostate, E> v_;
};

}  // namespace std
