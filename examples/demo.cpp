// The demo: a small service module that uses every family of the library
// together, under a sandbox root, and prints what it did and where its log
// is.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qlx_paths.h"
#include "qlx_sm_queue.h"
#include "varnex.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kModuleQueue = QLX_MODULE_QUEUE;  // the library's own tag
constexpr uint32_t kModuleTek = QLX_MODULE_TEK;
constexpr uint32_t kModuleVarpen = QLX_MODULE_VARPEN;

void WriteFile(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// The files a service host would have: a registration file naming the INI
// directory, the service INI file and the property-name catalogue.
std::string PrepareSandbox() {
    std::string root = QLX_PATH_ROOT;
    std::string ini_dir = root + "/etc/cim/zelvane/tarnsvc/ini";
    WriteFile(QLX_REGISTRATION_FILE, "kellmark.storage.inifilepath=" + ini_dir + "\n");
    WriteFile(ini_dir + "/stsvc.ini",
              "; service settings\n"
              "[general]\n"
              "DebugLevels=3,3,4,3,3,3,3,3,3,3,3,3,1\n"
              "ThreadStackSize=256\n"
              "\n"
              "[loadvils]\n"
              "vil0=alpha.so\n"
              "vil3=gamma.so\n");
    WriteFile(QLX_CATALOGUE_FILE,
              "4096=ControllerName\n4097 ControllerPassphrase\n4098=Temperature\n"
              "4099=Disks\n4100=DiskSerial\n4101=Capacity\n24692=NexusList\n");
    return root + "/var/log/demo";
}

void Section(const char *title) {
    std::printf("\n== %s ==\n", title);
}

void *Worker(void *arg) {
    pthread_attr_t attr;
    size_t stack = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    }
    DebugPrint2(kModuleTek, QLX_LEVEL_ERROR, "worker %s running with a %zu-byte stack",
                static_cast<const char *>(arg), stack);
    std::printf("worker thread: stack of %zu bytes\n", stack);
    return nullptr;
}

void DemoStrings() {
    Section("string handles and host probes");
    sm_string s = sm_create();
    sm_sprintf(s, "  controller-%d  ", 7);
    StripLeadingTrailingSpaces2(s);
    std::printf("trimmed handle text: '%s' (%u bytes)\n", sm_strstr(s, ""), sm_strlen(s));
    std::printf("IsCosEsx=%d IsSuse=%d IsiEsx=%d\n", IsCosEsx(), IsSuse(), IsiEsx());
    sm_destroy(s);
}

void DemoConfig() {
    Section("configuration");
    std::string ini;
    GetIniFilePath(&ini);
    std::printf("INI directory: %s\n", ini.c_str());
    char path[512];
    uint32_t size = sizeof path;
    GetInstallPath(path, &size);
    std::printf("install directory: %s\n", path);
    char **list = nullptr;
    uint32_t count = 0;
    if (GetVILLoadList(&list, &count) == 0) {
        std::printf("load list (%u):", count);
        for (uint32_t i = 0; i < count; ++i) {
            std::printf(" %s", list[i]);
            SMFreeMem(list[i]);
        }
        std::printf("\n");
        SMFreeMem(list);
    }
    uint8_t *levels = GetDebugMask();
    if (levels) {
        std::printf("levels:");
        for (uint32_t m = 0; m < QLX_MODULE_COUNT; ++m) std::printf(" %s=%u", GetModuleName(m), levels[m]);
        std::printf("\n");
        SMFreeMem(levels);
    }
}

void DemoLog() {
    Section("log from several modules and threads");
    std::vector<std::thread> threads;
    for (uint32_t m : {kModuleQueue, kModuleTek, kModuleVarpen}) {
        threads.emplace_back([m] {
            for (int i = 0; i < 3; ++i)
                DebugPrint2(m, QLX_LEVEL_ERROR, "module %s line %d", GetModuleName(m), i);
            DebugPrint2(m, QLX_LEVEL_DEBUG + 1, "level 4: written only for modules configured at 4 or more");
        });
    }
    for (auto &t : threads) t.join();
    std::printf("worker started: %d\n", SSThreadStart(Worker, const_cast<char *>("w1")));
    usleep(100 * 1000);
}

void DemoQueue() {
    Section("message queue: a producer and a consumer");
    MsgQueue *queue = nullptr;
    QueueInit(&queue);
    static int messages[5] = {10, 20, 30, 40, 50};
    std::thread consumer([queue] {
        for (int i = 0; i < 5; ++i) {
            void *m = nullptr;
            QueueGet(queue, &m);
            std::printf("consumer took %d\n", *static_cast<int *>(m));
        }
    });
    for (int &m : messages) QueuePut(queue, &m);
    consumer.join();
    std::printf("queue count at the end: %u\n", QueueCount(queue));
    QueueDestroy(queue);
}

// The event map writes its trace to standard output itself. Those lines
// are caught here and shown indented under the library's name, so that
// they are not taken for the demo's own output.
template <typename Calls>
void EventMapTrace(Calls calls) {
    std::fflush(stdout);
    FILE *capture = std::tmpfile();
    int saved = capture ? dup(STDOUT_FILENO) : -1;
    if (saved < 0 || dup2(fileno(capture), STDOUT_FILENO) < 0) {
        if (saved >= 0) close(saved);
        if (capture) std::fclose(capture);
        std::printf("(the next lines are the event map's own trace on standard output)\n");
        calls();
        std::printf("\n");
        return;
    }
    calls();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::rewind(capture);
    char line[2048];
    while (std::fgets(line, sizeof line, capture)) {
        size_t n = std::strlen(line);
        std::printf("  [event map, stdout] %s%s", line, n && line[n - 1] == '\n' ? "" : "\n");
    }
    std::fclose(capture);
}

void DemoEvents() {
    Section("event aggregation");
    std::printf("(lines marked [event map, stdout] are the library's own trace)\n");
    std::printf("inserting a disk event three times and a fan event once\n");
    int32_t n = 0;
    EventMapTrace([&n] {
        InsertEventinQueue(1001, "ctrl0/disk3", "4", "disk 3 is degraded", 7001);
        InsertEventinQueue(1001, "ctrl0/disk3", "4", "disk 3 is degraded", 7001);
        InsertEventinQueue(1001, "ctrl0/disk3", "4", "disk 3 is degraded", 7001);
        InsertEventinQueue(1002, "ctrl0/fan1", "2", "fan 1 is slow", 7002);
        n = getNumberofEvents();
    });
    for (int32_t index = n; index >= 1; --index) {
        int32_t key = 0, trap = 0;
        uint32_t counter = 0;
        char desc[1024] = "";
        std::printf("reading entry %d of %d\n", n - index + 1, n);
        EventMapTrace([&] { readQEventMaps(&key, &counter, desc, &trap, static_cast<uint32_t>(index)); });
        if (counter > 1)
            std::printf("aggregated: key %d occurred %u times: %s (trap %d)\n", key, counter, desc, trap);
    }
    freeEventMaps();
}

void Add(uint32_t set, uint16_t id, uint8_t type, const void *value, uint32_t size) {
    SMSDOConfigAddData(set, id, type, value, size, 1);
}

void DemoSdo() {
    Section("property sets");
    uint32_t controller = SMSDOConfigAlloc();
    Add(controller, 4096, 10, "RAID-C740", 10);
    Add(controller, 4097, 10, "s3cr3t", 7);
    int16_t temperature = -5;
    Add(controller, 4098, 3, &temperature, sizeof temperature);
    uint32_t disks[2];
    for (uint32_t i = 0; i < 2; ++i) {
        disks[i] = SMSDOConfigAlloc();
        std::string serial = "SN-000" + std::to_string(i);
        Add(disks[i], 4100, 10, serial.c_str(), static_cast<uint32_t>(serial.size() + 1));
        uint64_t capacity = 960197124096ull * (i + 1);
        Add(disks[i], 4101, 9, &capacity, sizeof capacity);
    }
    Add(controller, 4099, 13, disks, sizeof disks);
    uint32_t nexus[] = {4096, 4098};
    Add(controller, 24692, 8, nexus, sizeof nexus);
    PrintPropertySet(kModuleQueue, QLX_LEVEL_ERROR, controller);

    uint32_t copy = SMSDOConfigAlloc();
    CopyNexus(controller, copy);
    std::printf("nexus copied: %u properties in the second set\n", SMSDOConfigGetCount(copy));
    PrintPropertySet(kModuleQueue, QLX_LEVEL_ERROR, copy);
    SMSDOConfigFree(copy);
    SMSDOConfigFree(controller);
}

}  // namespace

int main() {
    std::string log_dir = PrepareSandbox();
    fs::create_directories(log_dir);
    std::printf("sandbox root: %s\n", QLX_PATH_ROOT);
    DebugInit(log_dir.c_str());
    DebugToggle();
    char log_path[1024];
    uint32_t size = sizeof log_path;
    GetDebugLogPath(log_path, &size);

    DemoStrings();
    DemoConfig();
    DemoLog();
    DemoQueue();
    DemoEvents();
    DemoSdo();

    DebugExit();
    Section("the log");
    std::ifstream in(log_path);
    std::string line;
    while (std::getline(in, line)) std::printf("%s\n", line.c_str());
    std::printf("\nlog file: %s\n", log_path);
    return 0;
}
