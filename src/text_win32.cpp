/*
 * Converts text between UTF-16 and UTF-8 and turns a Windows error number into a message. Each
 * conversion calls Windows twice, first to learn the size and then to fill a string of that size;
 * system_text sends its trimmed message through the same conversion.
 */
#include "text_win32.hpp"

#include <type_traits>

#include "failure.hpp"

namespace pwprompt {

std::string utf8_from_wide(std::wstring_view wide) {
    const int size = static_cast<int>(wide.size());
    // With an explicit length no zero byte is needed or counted. Empty input gives 0 here, and so
    // an empty string.
    std::string text(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr,
                                                                  nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), static_cast<int>(text.size()), nullptr, nullptr);
    return text;
}

std::wstring wide_from_utf8(std::string_view text) {
    const int size = static_cast<int>(text.size());
    std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

// The wide call: the narrow one gives the ANSI code page's bytes, which are
// not UTF-8 on any system whose language needs more than ASCII.
static_assert(std::is_same_v<SystemError, DWORD>);

std::string system_text(SystemError error) {
    wchar_t* text = nullptr;
    // Windows allocates the buffer and stores its address in text, hence the cast.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        return "Windows error " + std::to_string(error);
    }
    // Trimming moves only the view; text keeps the address LocalFree needs, after the conversion
    // has read the buffer.
    std::wstring_view wide(text, length);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) {
        wide.remove_suffix(1);
    }
    std::string message = utf8_from_wide(wide);
    LocalFree(text);
    return message;
}

}  // namespace pwprompt
