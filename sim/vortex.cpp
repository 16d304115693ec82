#include "sim/vortex.h"

namespace veltra {

Vortex::~Vortex() {
    // Detach the rest of the list and release it front to back: each vortex destroyed here has
    // already lost its successor, so no destructor ever recurses.
    std::unique_ptr<Vortex> rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}

}  // namespace veltra
