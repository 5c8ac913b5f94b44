// compassd: takes no arguments, detaches and runs the sensor loop for ever.
#include "compassd/daemon/daemon.h"

int main() { return DaemonMain(); }
