// Host interface: the drawing surface the host hands to HUD callbacks.
#pragma once

#include "host/types.h"

namespace oapi {

class Sketchpad {
 public:
  virtual ~Sketchpad() = default;
  // Sets the text colour (0xBBGGRR-style host value, passed unchanged);
  // returns the previous one.
  virtual DWORD SetTextColor(DWORD col) = 0;
  // Writes len characters of str with its reference point at pixel (x, y).
  virtual bool Text(int x, int y, const char *str, int len) = 0;
};

}  // namespace oapi
