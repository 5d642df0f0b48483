// Registry keys made for a test: a failure to make one fails the test at its place.
#pragma once

#include <gtest/gtest.h>

#include "platform/Registry.h"

namespace kv::test {

inline HKEY CreateKey(HKEY from, const char* path) {
    HKEY k = 0;
    EXPECT_EQ(RegCreateKeyExA(from, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS) << path;
    return k;
}

}  // namespace kv::test
