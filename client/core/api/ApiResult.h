/*
 * Holds one call's outcome. A default-constructed result counts as a transport failure until ok()
 * stores a value and resets the error to a default ApiError, or fail() swaps in another error.
 * isOk() reads only whether a value is present, so error() matters only when isOk() is false. The
 * void specialisation tracks success with a flag instead.
 */
#pragma once

#include "i18n/ApiError.h"

#include <optional>
#include <utility>

// The outcome of one REST call: the parsed value or the ApiError that errorText()
// turns into a message. Never throws.
template <typename T> class ApiResult
{
public:
    ApiResult() : m_error(ApiError::transportFailure()) {}
    static ApiResult ok(T value)
    {
        ApiResult r;
        r.m_value = std::move(value);
        r.m_error = ApiError();
        return r;
    }
    static ApiResult fail(ApiError error)
    {
        ApiResult r;
        r.m_error = std::move(error);
        return r;
    }

    bool isOk() const { return m_value.has_value(); }
    explicit operator bool() const { return isOk(); }
    // Dereferences the optional without checking, so call it only after isOk() is true.
    const T &value() const { return *m_value; }
    T &value() { return *m_value; }
    const T *operator->() const { return &*m_value; }
    const ApiError &error() const { return m_error; }

private:
    std::optional<T> m_value;
    ApiError m_error;
};

template <> class ApiResult<void>
{
public:
    ApiResult() : m_ok(false), m_error(ApiError::transportFailure()) {}
    static ApiResult ok()
    {
        ApiResult r;
        r.m_ok = true;
        r.m_error = ApiError();
        return r;
    }
    static ApiResult fail(ApiError error)
    {
        ApiResult r;
        r.m_error = std::move(error);
        return r;
    }
    bool isOk() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    const ApiError &error() const { return m_error; }

private:
    bool m_ok;
    ApiError m_error;
};
