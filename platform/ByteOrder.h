// Integers in files, in the byte order each format names: WAV headers are
// little-endian, program files big-endian. Each helper says its order, so a
// reader never has to guess what "Put32" means in a given file.
#pragma once

#include <cstdint>

inline void Put16LE(uint8_t* at, uint16_t value) {
    at[0] = (uint8_t)value;
    at[1] = (uint8_t)(value >> 8);
}

inline void Put32LE(uint8_t* at, uint32_t value) {
    at[0] = (uint8_t)value;
    at[1] = (uint8_t)(value >> 8);
    at[2] = (uint8_t)(value >> 16);
    at[3] = (uint8_t)(value >> 24);
}

inline uint16_t Get16LE(const uint8_t* at) { return (uint16_t)(at[0] | (at[1] << 8)); }

inline void Put32BE(uint8_t* at, uint32_t value) {
    at[0] = (uint8_t)(value >> 24);
    at[1] = (uint8_t)(value >> 16);
    at[2] = (uint8_t)(value >> 8);
    at[3] = (uint8_t)value;
}

inline uint32_t Get32BE(const uint8_t* at) {
    return ((uint32_t)at[0] << 24) | ((uint32_t)at[1] << 16) | ((uint32_t)at[2] << 8) | (uint32_t)at[3];
}
