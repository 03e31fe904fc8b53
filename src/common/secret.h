// Texts that hold a secret (a password, or a request body with one): every
// buffer they release is wiped first, so no copy stays behind in freed
// memory or on the stack.
#ifndef QLGATE32_COMMON_SECRET_H
#define QLGATE32_COMMON_SECRET_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/text.h"

namespace qlgate {

// Zeroes memory in a way the compiler does not drop as a dead store.
void wipe(void* data, std::size_t size) noexcept;

// An allocator that wipes each block before it gives it back.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const WipingAllocator<U>&) const noexcept {
        return false;
    }
};

// A string whose heap buffers are wiped when released (growth included) and
// whose in-object short buffer is wiped when it goes.
class SecretText : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
  public:
    using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
    using Base::Base;
    SecretText() noexcept = default;
    SecretText(const char* text) : Base(text) {}
    SecretText(std::string_view text) : Base(text.data(), text.size()) {}
    SecretText(const std::string& text) : Base(text.data(), text.size()) {}
    SecretText(const SecretText&) = default;
    SecretText(SecretText&&) noexcept = default;
    SecretText& operator=(const SecretText&) = default;
    SecretText& operator=(SecretText&&) noexcept = default;
    SecretText& operator=(std::string_view text) {
        assign(text.data(), text.size());
        return *this;
    }
    SecretText& operator=(const std::string& text) { return *this = std::string_view(text); }
    SecretText& operator=(const char* text) { return *this = std::string_view(text); }
    ~SecretText() {
        // A text on the heap is wiped by the allocator as it is released; a
        // short one lives in this object's own buffer, which nothing else wipes.
        const auto self = reinterpret_cast<std::uintptr_t>(this);
        const auto text = reinterpret_cast<std::uintptr_t>(data());
        if (text >= self && text < self + sizeof *this)
            wipe(data(), capacity() + 1);
    }

    std::string_view view() const noexcept { return std::string_view(data(), size()); }
    operator std::string_view() const noexcept { return view(); }
};

inline bool operator==(const SecretText& a, std::string_view b) noexcept {
    return a.view() == b;
}
inline bool operator==(std::string_view a, const SecretText& b) noexcept {
    return a == b.view();
}
inline bool operator!=(const SecretText& a, std::string_view b) noexcept {
    return a.view() != b;
}

// The text of a fixed-size record field that holds a secret.
template <std::size_t N>
SecretText secret_field_text(const char (&field)[N]) {
    return SecretText(std::string_view(field, field_length(field, N)));
}

}  // namespace qlgate

#endif
