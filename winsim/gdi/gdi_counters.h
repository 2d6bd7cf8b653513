// What tests count of the drawing objects.
#pragma once
#include <stdint.h>

namespace winsim {

// The number of drawing objects (brushes, fonts) this process has created.
uint64_t GdiObjectsCreated();

}  // namespace winsim
