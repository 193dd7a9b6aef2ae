#pragma once
// The stand-in's broker: the control software's broker on the given port with
// the "VQVideoDevice" module, run until the process is asked to stop.

#include <string>
#include <vector>

namespace ControlSoftware {

// `options` are the command line after the port; std::invalid_argument for
// one it does not know. Prints one line when listening and one summary line
// (frames, bytes, refused images, checksum) when it stops.
int serveVideoDevice(int port, const std::vector<std::string>& options);

}  // namespace ControlSoftware
