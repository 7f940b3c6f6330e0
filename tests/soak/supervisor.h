// The soak's supervisor: prepares the run's files, starts the workers (this
// same program, run again with --worker), brings the faults upon them,
// restarts what it killed, holds the shared log file, samples every
// worker's memory and descriptors, and at the end checks what the workers
// recorded against the files and prints the table.
#ifndef QLX_TESTS_SOAK_SUPERVISOR_H
#define QLX_TESTS_SOAK_SUPERVISOR_H

#include "soak/options.h"

namespace qlx::soak {

// The exit code: 0 without a violation, 1 with any.
int RunSupervisor(const Options &options);

// The calibration run (--calibrate): one dump of the soak's set into a log
// of its own, which the checker compares every dump of the run with.
int RunCalibration(int shared_fd, const char *dir);

}  // namespace qlx::soak

#endif
