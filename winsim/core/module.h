// The executable's own module: its instance handle and the compiled
// resource file (.res) that the host build embeds in it.
#pragma once
#include <stddef.h>

#include "winsim/types.h"

namespace winsim {

// The instance handle GetModuleHandleA(NULL) gives, as on Windows the image base.
HINSTANCE MainModule();
// The embedded .res bytes register themselves here at start-up.
void RegisterModuleResources(const unsigned char *data, size_t size);
// The resource bytes of INSTANCE; false for an unknown module or none embedded.
bool ModuleResources(HINSTANCE instance, const unsigned char **data, size_t *size);

}  // namespace winsim
