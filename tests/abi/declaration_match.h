// How our declaration of a C function is held against the vendor's: the
// same number of parameters and, for the result and each parameter, the
// same size, signedness and levels of indirection. A record passed by
// pointer must have the vendor's size; a handle (a pointer to a record one
// side leaves undefined) matches any handle. The comparison is made at
// compile time.
#pragma once

#include <type_traits>

namespace abi_check {

template <typename T, typename = void>
struct is_complete : std::false_type {};
template <typename T>
struct is_complete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

template <typename Ours, typename Theirs>
constexpr bool same_value_type()
{
    if constexpr (std::is_pointer_v<Ours> || std::is_pointer_v<Theirs>) {
        if constexpr (std::is_pointer_v<Ours> && std::is_pointer_v<Theirs>) {
            using O = std::remove_pointer_t<Ours>;
            using T = std::remove_pointer_t<Theirs>;
            if constexpr (std::is_const_v<O> != std::is_const_v<T>) {
                return false;
            } else if constexpr (std::is_void_v<O> && std::is_class_v<T>) {
                // Our raw buffer for a vendor record: its layout is checked
                // field by field beside the declaration.
                return true;
            } else {
                return same_value_type<std::remove_cv_t<O>, std::remove_cv_t<T>>();
            }
        } else {
            return false;
        }
    } else if constexpr (std::is_class_v<Ours> || std::is_class_v<Theirs>) {
        if constexpr (!std::is_class_v<Ours> || !std::is_class_v<Theirs>) {
            return false;
        } else if constexpr (is_complete<Ours>::value && is_complete<Theirs>::value) {
            return sizeof(Ours) == sizeof(Theirs);
        } else {
            return true;  // a handle: what it points to is the library's own
        }
    } else if constexpr (std::is_void_v<Ours> || std::is_void_v<Theirs>) {
        return std::is_void_v<Ours> && std::is_void_v<Theirs>;
    } else if constexpr (std::is_enum_v<Ours> || std::is_enum_v<Theirs>) {
        // A C enum is passed as an int-sized integer; its signedness is the
        // compiler's.
        return sizeof(Ours) == sizeof(Theirs) && (std::is_integral_v<Ours> || std::is_enum_v<Ours>) &&
               (std::is_integral_v<Theirs> || std::is_enum_v<Theirs>);
    } else {
        return sizeof(Ours) == sizeof(Theirs) && std::is_signed_v<Ours> == std::is_signed_v<Theirs> &&
               std::is_floating_point_v<Ours> == std::is_floating_point_v<Theirs>;
    }
}

template <typename R1, typename... A1, typename R2, typename... A2>
constexpr bool same_signature(R1 (*)(A1...), R2 (*)(A2...))
{
    if constexpr (sizeof...(A1) != sizeof...(A2)) {
        return false;
    } else {
        return same_value_type<R1, R2>() && (same_value_type<A1, A2>() && ...);
    }
}

// OursPointer is our function-pointer type; TheirFunction the vendor's
// function type (`decltype(vendor_function)` or a function type alias).
template <typename OursPointer, typename TheirFunction>
constexpr bool declares_same(OursPointer ours = nullptr)
{
    return same_signature(ours, static_cast<std::add_pointer_t<TheirFunction>>(nullptr));
}

}  // namespace abi_check
