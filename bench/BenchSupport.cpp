/*
 * Benchmark support for Linux: a monotonic clock, a free-port probe, a throwaway nginx on
 * loopback, spawned children with their resource usage, and readers for /proc and getrusage.
 * Nginx::start writes a configuration under its prefix and launches nginx through a Child, polling
 * a connect to its port until it answers. From then on it keeps only the pid and signals and reaps
 * it in stop. A Child holds the status and rusage filled in by wait4 when it is reaped, so
 * cpuSeconds, minorFaults and exitStatus mean something only after running has returned false, or
 * after wait or stop.
 */
#include "BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

// Child::start copies this process's environment into the child's.
extern char **environ;

namespace bench {

double now()
{
    timespec ts {};
    // CLOCK_MONOTONIC is not moved by changes to the wall clock, so the difference between two
    // calls is elapsed time.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

quint16 freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose an unused port, read back with getsockname. The socket is
    // closed at once, so the port may be taken again before the caller binds it. The result is 0
    // when any step fails.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

namespace {

bool canConnect(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::vector<QByteArray> toBytes(const QStringList &list)
{
    std::vector<QByteArray> bytes;
    for (const QString &item : list)
        bytes.push_back(item.toLocal8Bit());
    return bytes;
}

}

Nginx::Nginx(const QString &prefix, const QString &root)
    : m_prefix(prefix)
    , m_root(root)
{
}

// A started nginx is signalled and reaped when the Nginx object goes out of scope.
Nginx::~Nginx()
{
    stop();
}

bool Nginx::start()
{
    // The error log, the temporary paths and the child's stdout and stderr files all lie under
    // these folders.
    QDir().mkpath(m_prefix + "/logs");
    QDir().mkpath(m_prefix + "/temp");
    // Each of the five attempts picks a new port, since the one found may be taken before nginx
    // binds it.
    for (int attempt = 0; attempt < 5 && m_pid < 0; ++attempt) {
        m_port = freeLoopbackPort();
        QFile config(m_prefix + "/nginx.conf");
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QTextStream out(&config);
        // The file is rewritten on each attempt with that attempt's port. When running as root, a
        // user root directive makes the workers run as root rather than as nginx's default user.
        out << "worker_processes 1;\n"
            << "error_log " << m_prefix << "/logs/error.log;\n"
            << "pid " << m_prefix << "/nginx.pid;\n"
            << (geteuid() == 0 ? "user root;\n" : "")
            << "events { worker_connections 64; }\n"
            << "http {\n"
            << "  access_log off;\n"
            << "  sendfile on;\n"
            << "  tcp_nopush on;\n"
            << "  default_type application/octet-stream;\n"
            << "  client_body_temp_path " << m_prefix << "/temp/body;\n"
            << "  proxy_temp_path " << m_prefix << "/temp/proxy;\n"
            << "  fastcgi_temp_path " << m_prefix << "/temp/fastcgi;\n"
            << "  uwsgi_temp_path " << m_prefix << "/temp/uwsgi;\n"
            << "  scgi_temp_path " << m_prefix << "/temp/scgi;\n"
            << "  server {\n"
            << "    listen 127.0.0.1:" << m_port << ";\n"
            << "    root " << m_root << ";\n"
            << "    location / { }\n"
            << "  }\n"
            << "}\n";
        out.flush();
        config.close();

        Child child;
        // "daemon off" keeps nginx in the foreground, so the spawned pid is the master process
        // itself, which can be signalled and waited for.
        if (!child.start({"nginx", "-p", m_prefix, "-c", m_prefix + "/nginx.conf", "-g", "daemon off;"}, {},
                         m_prefix + "/logs/stdout.log", m_prefix + "/logs/stderr.log"))
            return false;
        const pid_t pid = child.pid();
        const double deadline = now() + 5;
        // Polls every 20 ms for up to five seconds, and stops early when nginx exits or the port
        // accepts a connection.
        while (now() < deadline && child.running() && !canConnect(m_port))
            usleep(20000);
        if (child.running() && canConnect(m_port)) {
            // The Child is not reaped here; its pid now belongs to Nginx, whose stop reaps it with
            // waitpid.
            m_pid = pid;
            return true;
        }
        child.stop(); // port taken meanwhile, or nginx refused to start: try again
    }
    // This is reached only after five failed attempts, when m_pid is still -1, so the result is
    // false.
    return m_pid > 0;
}

void Nginx::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // Waits up to 250 polls 20 ms apart, about five seconds, after SIGTERM. After that, SIGKILL
    // and a blocking waitpid reap the process.
    for (int i = 0; i < 250; ++i) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        usleep(20000);
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

QString Nginx::url(const QString &path) const
{
    return QString("http://127.0.0.1:%1/%2").arg(m_port).arg(path);
}

bool Child::start(const QStringList &arguments, const QStringList &environment, const QString &stdoutPath,
                  const QString &stderrPath)
{
    // These byte arrays must outlive the argv pointers into them until posix_spawnp has returned.
    std::vector<QByteArray> argumentBytes = toBytes(arguments);
    std::vector<char *> argv;
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> environmentBytes;
    // An inherited line is dropped when an extra entry names the same variable: "PATH=/x" drops
    // any line starting with "PATH=". The extras are then appended.
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray item(*entry);
        bool overridden = false;
        for (const QString &extra : environment) {
            const QByteArray name = extra.toLocal8Bit().split('=').first() + "=";
            overridden = overridden || item.startsWith(name);
        }
        if (!overridden)
            environmentBytes.push_back(item);
    }
    for (const QByteArray &extra : toBytes(environment))
        environmentBytes.push_back(extra);
    std::vector<char *> envp;
    for (QByteArray &entry : environmentBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const QByteArray out = stdoutPath.toLocal8Bit();
    const QByteArray err = stderrPath.toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin reads /dev/null; stdout and stderr are created or truncated at the given paths, with
    // mode 0644 before the umask.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawnp searches PATH for argv[0]. It returns an error number instead of setting errno,
    // which is why strerror takes result.
    const int result = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(result));
        m_pid = -1;
        return false;
    }
    // Resets the reaped flag so that running and reap look at the new pid.
    m_reaped = false;
    return true;
}

bool Child::reap(int options)
{
    // With no pid, or a child already reaped, wait4 is not called again, so no call waits on a pid
    // that may have been reused.
    if (m_pid <= 0 || m_reaped)
        return true;
    // Only a return of the pid fills m_status and m_usage; with WNOHANG a running child returns 0
    // and stays unreaped. ECHILD counts as reaped, so callers stop waiting.
    const pid_t result = ::wait4(m_pid, &m_status, options, &m_usage);
    if (result == m_pid || (result < 0 && errno == ECHILD))
        m_reaped = true;
    return m_reaped;
}

bool Child::running()
{
    return !reap(WNOHANG);
}

bool Child::waitFor(double seconds)
{
    const double deadline = now() + seconds;
    // A zero or negative limit still checks once whether the child has ended.
    while (running()) {
        if (now() >= deadline)
            return false;
        usleep(20000);
    }
    return true;
}

void Child::stop()
{
    if (!running())
        return;
    ::kill(m_pid, SIGTERM);
    if (waitFor(5))
        return;
    ::kill(m_pid, SIGKILL);
    reap(0);
}

double Child::cpuSeconds() const
{
    // User plus system time from the rusage saved at reaping, 0 before that. For example, 1.25 s
    // user and 0.5 s system give 1.75.
    return double(m_usage.ru_utime.tv_sec) + double(m_usage.ru_utime.tv_usec) / 1e6 + double(m_usage.ru_stime.tv_sec)
        + double(m_usage.ru_stime.tv_usec) / 1e6;
}

qint64 procStatusKib(pid_t pid, const char *field)
{
    // A pid of 0 or below reads this process's own status.
    QFile status(pid > 0 ? QString("/proc/%1/status").arg(pid) : QString("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ":";
    for (const QByteArray &line : status.readAll().split('\n')) {
        // For example, "VmRSS:     123456 kB" gives 123456: the text after the colon is trimmed
        // and cut at its first space.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

qint64 selfStatusKib(const char *field)
{
    return procStatusKib(0, field);
}

ProcessUsage processUsage(pid_t pid)
{
    ProcessUsage usage;
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return usage;
    const QByteArray text = stat.readAll();
    // The command name, in parentheses, may hold spaces: the fields follow its last ')',
    // starting with the third (the state).
    const int nameEnd = text.lastIndexOf(')');
    if (nameEnd < 0)
        return usage;
    const QList<QByteArray> fields = text.mid(nameEnd + 1).simplified().split(' ');
    // These are the field numbers as /proc/PID/stat counts them, starting at 1. The list begins at
    // field 3, so field n is fields[n - 3], and at least 13 entries are needed to reach stime.
    const int minorFaultsField = 10, userTimeField = 14, systemTimeField = 15, firstField = 3;
    if (fields.size() <= systemTimeField - firstField)
        return usage;
    // utime and stime are in clock ticks; for example, 150 + 50 ticks at 100 per second make 2.0
    // s. valid is false when sysconf gives no positive rate.
    const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));
    usage.minorFaults = fields[minorFaultsField - firstField].toLong();
    usage.cpuSeconds = (fields[userTimeField - firstField].toDouble() + fields[systemTimeField - firstField].toDouble())
        / ticksPerSecond;
    usage.valid = ticksPerSecond > 0;
    return usage;
}

long selfMinorFaults()
{
    struct rusage usage {};
    // A failed getrusage leaves the zeroed struct, so the result is then 0.
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double selfCpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 + double(usage.ru_stime.tv_sec)
        + double(usage.ru_stime.tv_usec) / 1e6;
}

qint64 fileSize(const QString &path)
{
    struct stat info {};
    // Any failure of stat, not only a missing file, gives 0, the same as an empty file.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return qint64(info.st_size);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

double valueOf(const QByteArray &text, const QByteArray &key)
{
    for (const QByteArray &line : text.split('\n')) {
        // The first line that starts exactly with "key:" wins. Text after the colon that is not a
        // plain number, such as "12.5 ms", gives 0.
        if (line.startsWith(key + ":"))
            return line.mid(key.size() + 1).trimmed().toDouble();
    }
    return -1;
}

void print(const char *key, double value, int decimals)
{
    // For example, print("rate", 2.5, 1) writes "rate: 2.5"; the flush sends each line through a
    // pipe at once.
    std::printf("%s: %.*f\n", key, decimals, value);
    std::fflush(stdout);
}

}
