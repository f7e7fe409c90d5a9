// Controls of the toolkit's off-screen backend, for tests: events to post,
// a presentation surface that fails to open, the message boxes shown. They
// have no effect on the desktop backend.
#pragma once

#include <string>
#include <vector>

namespace toolkit {

void OffscreenPostEvent(int event);
void OffscreenFailScreen(bool fail);
// Title and text of the message boxes shown so far ("title\ntext" each).
const std::vector<std::string>& OffscreenMessages();

}  // namespace toolkit
