#pragma once

#include <functional>
#include <optional>
#include <type_traits>

// A wait asks again and again about something that may not exist yet: a
// window still to open, a row still to arrive, a server item deleted and
// added again while it moves. Reading through it gives nothing while the
// object is missing, so a slow machine only makes the wait longer instead of
// reading through null. Compare the result with std::optional(expected):
// a missing object never equals a value.
//
//     QTRY_COMPARE(readThrough(window(peer), &ChatWindow::isViewed), std::optional(true));
//
// Works with raw pointers, QPointer and std::optional; `read` is anything
// std::invoke takes with the object (a member, a member function, a lambda).
template <typename Pointer, typename Read>
auto readThrough(const Pointer& object, Read&& read)
{
    using Value = std::decay_t<std::invoke_result_t<Read, decltype(*object)>>;
    if (!object)
        return std::optional<Value>();
    return std::optional<Value>(std::invoke(std::forward<Read>(read), *object));
}
