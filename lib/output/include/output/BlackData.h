// Black fills: `bytes` bytes from `destination` with the 16-byte black of one pixel format.
// Whole 4-byte units are written; a remainder of 1 to 3 bytes is left. Zero or negative
// counts write nothing.
#pragma once

extern "C" {

void WriteBlackData_2vuy(void* destination, int bytes);  // Cb Cr 128, Y 16
void WriteBlackData_v210(void* destination, int bytes);  // Cb Cr 512, Y 64
void WriteBlackData_r210(void* destination, int bytes);  // R G B 64
void WriteBlackData_RGB(void* destination, int bytes);   // zero bytes

}  // extern "C"
