// Host interface: the key codes of the buffered-key callback, which also
// index the key-state array. The host numbers keys by the PC keyboard's scan
// codes.
#pragma once

#include "host/types.h"

enum KEYCODE : DWORD {
  KEYCODE_Q = 16,
  KEYCODE_W = 17,
  KEYCODE_E = 18,
  KEYCODE_R = 19,
  KEYCODE_T = 20,
  KEYCODE_Y = 21,
  KEYCODE_U = 22,
  KEYCODE_I = 23,
  KEYCODE_O = 24,
  KEYCODE_P = 25,
  KEYCODE_LCONTROL = 29,
  KEYCODE_A = 30,
  KEYCODE_S = 31,
  KEYCODE_D = 32,
  KEYCODE_F = 33,
  KEYCODE_G = 34,
  KEYCODE_H = 35,
  KEYCODE_J = 36,
  KEYCODE_K = 37,
  KEYCODE_L = 38,
  KEYCODE_LSHIFT = 42,
  KEYCODE_Z = 44,
  KEYCODE_X = 45,
  KEYCODE_C = 46,
  KEYCODE_V = 47,
  KEYCODE_B = 48,
  KEYCODE_N = 49,
  KEYCODE_M = 50,
  KEYCODE_RSHIFT = 54,
  KEYCODE_LALT = 56,
  KEYCODE_RCONTROL = 157,
  KEYCODE_RALT = 184,
};

// Bit of a key-state byte that marks the key as held down.
const unsigned char KEYSTATE_DOWN = 0x80;
