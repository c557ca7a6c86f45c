// A disk that fails where a real one cannot be made to, loaded into orlith-host with LD_PRELOAD.
// Each variable names the calls it takes over by a pattern (fnmatch, '*' crossing slashes) of the
// path they touch (the file a descriptor is open on, as /proc names it, or the path given to open
// or as a rename's or link's new name), the error they give and which of the matching calls fails
// (1 is the first; 0: every one):
//   ORLITH_FAULT_FSYNC=PATTERN:ERRNO:N    fsync
//   ORLITH_FAULT_READ=PATTERN:ERRNO:N     read
//   ORLITH_FAULT_OPEN=PATTERN:ERRNO:N     open, openat
//   ORLITH_FAULT_MKDIR=PATTERN:ERRNO:N    mkdir, mkdirat
//   ORLITH_FAULT_RENAME=PATTERN:ERRNO:N   rename, renameat, renameat2, link, linkat
// and some that stand for other programs and other disks:
//   ORLITH_FAULT_PLANT=PATTERN            just before the first rename or link to a matching name,
//                                        another program writes a small file of its own there
//   ORLITH_FAULT_NO_RENAMEAT2=1           renameat2 with flags is refused (EINVAL), as on a disk
//                                        that does not know it
//   ORLITH_FAULT_NO_LINK=1                link and linkat are refused (EPERM), as on a disk that
//                                        keeps one name per file (exFAT, FAT32: with the one above,
//                                        such a disk)
//   ORLITH_FAULT_CLAIM_WRITTEN=PATTERN    just after the first exclusive create (O_CREAT|O_EXCL) of
//                                        a matching name, another program writes its notes into
//                                        that file, as a program does that opens a name to write
//                                        without asking whether it exists
//   ORLITH_FAULT_RENAME_KEEPS_TIME=1      a rename over a file that exists leaves the name with that
//                                        file's time of last change, as fusefat does
//   ORLITH_FAULT_TINY_REWRITE=PATTERN     a write (write, pwrite) that goes back into a matching
//                                        file of at most 512 bytes lands at the file's end
//                                        instead, as fusefat's FAT32 misplaces it
//   ORLITH_FAULT_SLOW_FSYNC=PATTERN:MS    a matching fsync takes that many milliseconds longer
// ERRNO is a number or one of EIO, EXDEV, EMFILE, ENOSPC, EPERM, EINVAL, ENOENT.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fnmatch.h>
#include <time.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

typedef struct
{
    const char* variable;
    char pattern[PATH_MAX];
    int error;
    long which;
    atomic_long seen;
    atomic_int parsed;
} Fault;

static Fault fsyncFault = { "ORLITH_FAULT_FSYNC" };
static Fault readFault = { "ORLITH_FAULT_READ" };
static Fault openFault = { "ORLITH_FAULT_OPEN" };
static Fault renameFault = { "ORLITH_FAULT_RENAME" };
static Fault mkdirFault = { "ORLITH_FAULT_MKDIR" };
static atomic_int planted;

static int errorNamed (const char* text)
{
    static const struct { const char* name; int value; } names[] = {
        { "EIO", EIO }, { "EXDEV", EXDEV }, { "EMFILE", EMFILE }, { "ENOSPC", ENOSPC }, { "EPERM", EPERM }, { "EINVAL", EINVAL },
        { "ENOENT", ENOENT } };
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (strcmp (text, names[i].name) == 0)
            return names[i].value;
    return atoi (text);
}

// PATTERN:ERRNO:N, read from the right so that the pattern may hold a colon.
static const Fault* armed (Fault* f)
{
    if (! atomic_load (&f->parsed))
    {
        const char* text = getenv (f->variable);
        f->pattern[0] = '\0';
        if (text != NULL && strlen (text) < sizeof f->pattern)
        {
            char copy[PATH_MAX];
            strcpy (copy, text);
            char* last = strrchr (copy, ':');
            if (last != NULL)
            {
                *last = '\0';
                char* middle = strrchr (copy, ':');
                if (middle != NULL)
                {
                    *middle = '\0';
                    strcpy (f->pattern, copy);
                    f->error = errorNamed (middle + 1);
                    f->which = atol (last + 1);
                }
            }
        }
        atomic_store (&f->parsed, 1);
    }
    return f->pattern[0] != '\0' ? f : NULL;
}

static int matches (const char* text, const char* pattern)
{
    return fnmatch (pattern, text, 0) == 0;
}

// Whether this call is the one to fail; sets errno when it is.
static int fails (Fault* f, const char* path)
{
    if (armed (f) == NULL || path == NULL || ! matches (path, f->pattern))
        return 0;
    const long n = atomic_fetch_add (&f->seen, 1) + 1;
    if (f->which != 0 && n != f->which)
        return 0;
    errno = f->error;
    return 1;
}

static const char* pathOf (int fd, char* buffer)
{
    char link[64];
    snprintf (link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink (link, buffer, PATH_MAX - 1);
    if (n <= 0)
        return NULL;
    buffer[n] = '\0';
    return buffer;
}

// Another program's notes at the path: in a new file only, or written over what is there.
static void writeNotes (const char* path, int flags)
{
    const int fd = (int) syscall (SYS_openat, AT_FDCWD, path, O_WRONLY | O_CLOEXEC | flags, 0644);
    if (fd >= 0)
    {
        static const char notes[] = "notes of another program\n";
        (void) ! syscall (SYS_write, fd, notes, sizeof notes - 1);
        syscall (SYS_close, fd);
    }
}

static void plantBefore (const char* newPath)
{
    const char* pattern = getenv ("ORLITH_FAULT_PLANT");
    if (pattern == NULL || *pattern == '\0' || newPath == NULL || ! matches (newPath, pattern) || atomic_exchange (&planted, 1))
        return;
    writeNotes (newPath, O_CREAT | O_EXCL);
}

static atomic_int claimWritten;

static void writeIntoClaim (const char* path, int flags)
{
    const char* pattern = getenv ("ORLITH_FAULT_CLAIM_WRITTEN");
    if ((flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL) || pattern == NULL || *pattern == '\0' || path == NULL
        || ! matches (path, pattern) || atomic_exchange (&claimWritten, 1))
        return;
    writeNotes (path, O_TRUNC);
}

// Where a write at `offset` of the file open on fd lands: at its end when it goes back into a
// matching file of at most 512 bytes.
static off_t tinyRewriteLanding (int fd, off_t offset)
{
    const char* pattern = getenv ("ORLITH_FAULT_TINY_REWRITE");
    if (pattern == NULL || *pattern == '\0')
        return offset;
    char path[PATH_MAX];
    const char* where = pathOf (fd, path);
    struct stat info;
    if (where == NULL || ! matches (where, pattern) || fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return offset;
    return offset < info.st_size && info.st_size <= 512 ? info.st_size : offset;
}

int fsync (int fd)
{
    char path[PATH_MAX];
    const char* where = pathOf (fd, path);
    const char* slow = getenv ("ORLITH_FAULT_SLOW_FSYNC");
    if (slow != NULL && where != NULL && strlen (slow) < PATH_MAX)
    {
        char pattern[PATH_MAX];
        strcpy (pattern, slow);
        char* colon = strrchr (pattern, ':');
        if (colon != NULL)
        {
            *colon = '\0';
            if (fnmatch (pattern, where, 0) == 0)
            {
                const long ms = atol (colon + 1);
                const struct timespec pause = { ms / 1000, (ms % 1000) * 1000000L };
                nanosleep (&pause, NULL);
            }
        }
    }
    if (fails (&fsyncFault, where))
        return -1;
    return (int) syscall (SYS_fsync, fd);
}

ssize_t read (int fd, void* buffer, size_t size)
{
    char path[PATH_MAX];
    if (armed (&readFault) != NULL && fails (&readFault, pathOf (fd, path)))
        return -1;
    return syscall (SYS_read, fd, buffer, size);
}

static int openWith (int dirfd, const char* path, int flags, mode_t mode)
{
    if (fails (&openFault, path))
        return -1;
    const int fd = (int) syscall (SYS_openat, dirfd, path, flags, mode);
    if (fd >= 0)
        writeIntoClaim (path, flags);
    return fd;
}

ssize_t write (int fd, const void* buffer, size_t size)
{
    const int before = errno;
    const off_t at = getenv ("ORLITH_FAULT_TINY_REWRITE") != NULL ? lseek (fd, 0, SEEK_CUR) : -1;
    const off_t landing = at >= 0 ? tinyRewriteLanding (fd, at) : at;
    errno = before;
    if (landing == at)
        return syscall (SYS_write, fd, buffer, size);
    const ssize_t n = syscall (SYS_pwrite64, fd, buffer, size, landing);
    if (n > 0)
        lseek (fd, at + n, SEEK_SET);
    return n;
}

ssize_t pwrite (int fd, const void* buffer, size_t size, off_t offset)
{
    return syscall (SYS_pwrite64, fd, buffer, size, tinyRewriteLanding (fd, offset));
}

ssize_t pwrite64 (int fd, const void* buffer, size_t size, off64_t offset)
{
    return pwrite (fd, buffer, size, offset);
}

int open (const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
    {
        va_list list;
        va_start (list, flags);
        mode = va_arg (list, mode_t);
        va_end (list);
    }
    return openWith (AT_FDCWD, path, flags, mode);
}

int open64 (const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
    {
        va_list list;
        va_start (list, flags);
        mode = va_arg (list, mode_t);
        va_end (list);
    }
    return openWith (AT_FDCWD, path, flags, mode);
}

int openat (int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
    {
        va_list list;
        va_start (list, flags);
        mode = va_arg (list, mode_t);
        va_end (list);
    }
    return openWith (dirfd, path, flags, mode);
}

int mkdirat (int dirfd, const char* path, mode_t mode)
{
    if (fails (&mkdirFault, path))
        return -1;
    return (int) syscall (SYS_mkdirat, dirfd, path, mode);
}

int mkdir (const char* path, mode_t mode)
{
    return mkdirat (AT_FDCWD, path, mode);
}

int renameat2 (int olddirfd, const char* oldPath, int newdirfd, const char* newPath, unsigned int flags)
{
    plantBefore (newPath);
    if (fails (&renameFault, newPath))
        return -1;
    if (flags != 0 && getenv ("ORLITH_FAULT_NO_RENAMEAT2") != NULL)
    {
        errno = EINVAL;
        return -1;
    }
    struct stat replaced;
    const int keepsTime = flags == 0 && getenv ("ORLITH_FAULT_RENAME_KEEPS_TIME") != NULL
                       && fstatat (newdirfd, newPath, &replaced, AT_SYMLINK_NOFOLLOW) == 0;
    const int result = (int) syscall (SYS_renameat2, olddirfd, oldPath, newdirfd, newPath, flags);
    if (result == 0 && keepsTime)
    {
        const struct timespec times[2] = { { 0, UTIME_OMIT }, replaced.st_mtim };
        utimensat (newdirfd, newPath, times, AT_SYMLINK_NOFOLLOW);
    }
    return result;
}

int renameat (int olddirfd, const char* oldPath, int newdirfd, const char* newPath)
{
    return renameat2 (olddirfd, oldPath, newdirfd, newPath, 0);
}

int rename (const char* oldPath, const char* newPath)
{
    return renameat2 (AT_FDCWD, oldPath, AT_FDCWD, newPath, 0);
}

int linkat (int olddirfd, const char* oldPath, int newdirfd, const char* newPath, int flags)
{
    plantBefore (newPath);
    if (fails (&renameFault, newPath))
        return -1;
    if (getenv ("ORLITH_FAULT_NO_LINK") != NULL)
    {
        errno = EPERM;
        return -1;
    }
    return (int) syscall (SYS_linkat, olddirfd, oldPath, newdirfd, newPath, flags);
}

int link (const char* oldPath, const char* newPath)
{
    return linkat (AT_FDCWD, oldPath, AT_FDCWD, newPath, 0);
}
