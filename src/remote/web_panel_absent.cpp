// A build without libwebsockets: the web panel's thread has no body, so switching it
// on logs that it is not part of this build.
#include "remote/web_panel.h"

namespace remote {
void RegisterWebPanel() {}
}  // namespace remote
