// The result of every operation that can fail.
//
// An operation that fails writes its own message, naming what it expected
// and what it found, to the error file at the point of failure and returns
// RC_ERROR; its caller adds at most a one-line summary ("write_geom error.")
// and returns RC_ERROR in turn.  The type is [[nodiscard]], so a result that
// is dropped is a compile error (CI builds with warnings as errors).
//
// A Status converts from bool (true = success), so a step written as
// `return a() && b();` keeps reading naturally, and tests as `if (!f())`.
// It converts from nothing else: much of this code was first written in
// the procedural convention where 0 meant success and 255 failure, and a
// `return 0;` or `return 255;` left in a Status function would silently
// mean the opposite of what it says, so integers (and pointers) do not
// compile.
#pragma once

class [[nodiscard]] Status {
public:
    constexpr Status(bool ok) : ok_(ok) {}  // NOLINT: implicit on purpose, see above
    template <typename T>
    Status(T) = delete;
    constexpr explicit operator bool() const { return ok_; }
    // The numeric form of the procedural convention: 0 success, 255 failure.
    constexpr int code() const { return ok_ ? 0 : 255; }
    friend constexpr bool operator==(Status a, Status b) { return a.ok_ == b.ok_; }

private:
    bool ok_;
};

inline constexpr Status RC_OK{true};
inline constexpr Status RC_ERROR{false};
