// qlx_soak: several processes of many threads using every family of the
// library at once over one log directory and one INI directory, with
// faults, for a given time; then the check that nothing was lost and
// nothing grew. See README.md, "Soak run".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "soak/options.h"
#include "soak/shared_state.h"
#include "soak/supervisor.h"
#include "soak/worker.h"

int main(int argc, char **argv) {
    try {
        // The supervisor runs this program again for each worker and for the
        // calibration dump, handing over the shared memory's descriptor.
        if (argc == 4 && std::strcmp(argv[1], "--worker") == 0)
            return qlx::soak::RunWorker(qlx::soak::Shared::Attach(std::atoi(argv[2])),
                                        static_cast<uint32_t>(std::atoi(argv[3])));
        if (argc == 4 && std::strcmp(argv[1], "--calibrate") == 0)
            return qlx::soak::RunCalibration(std::atoi(argv[2]), argv[3]);
        qlx::soak::Options options;
        std::string message;
        if (!qlx::soak::ParseOptions(argc, argv, &options, &message)) {
            std::fputs(message.c_str(), stderr);
            return 2;
        }
        return qlx::soak::RunSupervisor(options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qlx_soak: %s\n", e.what());
        return 1;
    }
}
