// Runs a program the way the systemd unit confines it, where systemd itself cannot run it (a
// container, CI): as an unprivileged user in the given supplementary groups, with no new
// privileges, and under a seccomp filter that lets through only the listed system calls (the
// unit's SystemCallFilter, expanded by the test) and fails every other one with EPERM, as
// SystemCallErrorNumber=EPERM does. Only native system calls pass (SystemCallArchitectures=native).
//   seccomp_run ALLOWED-NUMBERS-FILE UID GID GROUP[,GROUP...] -- PROGRAM ARGS...
#include <errno.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 7 || std::string(argv[5]) != "--") {
        fprintf(stderr, "usage: seccomp_run ALLOWED-FILE UID GID GROUPS -- PROGRAM ARGS...\n");
        return 2;
    }
    std::vector<unsigned> allowed;
    std::ifstream in(argv[1]);
    for (unsigned n; in >> n;) allowed.push_back(n);
    std::vector<gid_t> groups;
    std::stringstream list(argv[4]);
    for (std::string g; std::getline(list, g, ',');) groups.push_back(static_cast<gid_t>(std::stoul(g)));
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(static_cast<gid_t>(std::stoul(argv[3]))) != 0 ||
        setuid(static_cast<uid_t>(std::stoul(argv[2]))) != 0) {
        perror("seccomp_run: dropping privileges");
        return 2;
    }
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (unsigned nr : allowed) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0) {
        perror("seccomp_run: the filter");
        return 2;
    }
    execv(argv[6], argv + 6);
    perror("seccomp_run: exec");
    return 127;
}
