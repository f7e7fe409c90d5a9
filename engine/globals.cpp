#include "engine/globals.h"

namespace ondavi {

constinit EngineGlobals gEngine;

// The records hold plain references, so dropping them releases nothing: the
// platform objects of the engine before stay alive until the process ends.
void DiscardEngine() { Engine() = EngineGlobals(); }

}  // namespace ondavi
