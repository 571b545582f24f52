/*
 * Defines the program's software version text as one compile-time constant.
 */
#pragma once
inline constexpr const char* kSwVersion = "01.004";
