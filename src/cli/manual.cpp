// The manual that -h and --help print.
#include "cli/options.h"

namespace sizemole {

const std::string& manualText() {
  // Kept as one literal so that it reads as it prints. Every line ends with a
  // line feed, none holds a tab or is longer than 78 characters.
  static const std::string text = R"MANUAL(NAME
    sizemole - fast parallel search for the biggest files

USAGE
    sizemole [options] [root]

    Searches <root> and everything below it, or drive C:\ when no root is
    given, and reports the biggest files. There is no index and no background
    service, so a result is never stale.

    Options may come before or after <root> and may be written with one or two
    dashes (-json, --json). Everything after a bare "--" is taken literally.

ARGUMENTS
    [root]              Directory to search. Must exist. Without it drive C:\
                        is scanned (on Windows; elsewhere /).

HOW MANY
    -n <count>          How many results to report (default 15).

WHAT
    -dirs               Report the biggest directories instead of files. Each
                        directory is sized by its own direct files only: the
                        whole tree is still walked, but subdirectory bytes do
                        not add to the parent, so a folder holding one huge
                        subtree does not eclipse every sibling. Empty
                        directories are reported with size 0.

OUTPUT
    Plain text prints one entry per line: size, a space and the path, biggest
    first. In -dirs mode the paths are directories.

    -json               Print one JSON object instead, with the scanned roots,
                        the results (path, size, mod_time, is_dir), the
                        counters and the elapsed seconds.
    -html               Print a self-contained HTML report page.
    -quiet              Print results only: no first line, no summary.

    Results go to stdout. The program line and the summary go to stderr, so
    pipes and redirects receive results only.

    Summary counters: "unreadable" are directories that could not be opened,
    such as access denied; "skipped" are links and excluded or hidden entries.

WHERE TO LOOK
    -exclude <list>     Comma-separated directory names or patterns not to
                        enter: "node_modules,.git,$RECYCLE.BIN".
    -skip-hidden        Skip hidden and system entries.
    -follow             Follow symlinks and junctions (skipped by default).
                        Loops are detected, so this always terminates.

PERFORMANCE
    -workers <n>        Directories read in parallel (default: CPU cores minus
                        one). On an HDD or a network drive try -workers 4.
                        Keeping the top n files instead of every file keeps
                        memory flat even on a full-disk scan.

FILTERS AND TOTALS
    Filters choose what is reported; the walk and the summary counters stay
    the same, and the summary adds how many entries matched (in the JSON
    document "matched", after the counters).

    -min-size <size>    Only files (with -dirs: directories) of at least
                        <size>: bytes, or a number with K, M, G, T or P in
                        steps of 1024 (100M is 104,857,600 bytes; 1.5G).
    -ext <list>         Only files with one of these extensions, compared
                        without case: "iso,mkv,zip". A leading dot is
                        allowed; tar.gz matches the end of the name.
    -newer <when>       Only files changed after <when>: a date, 2024-05-31
                        (local midnight), an RFC 3339 time such as
                        2024-05-31T18:00:00+02:00, or an age: 30d, 12h, 90m
                        (w for weeks and s for seconds work too).
    -older <when>       Only files changed before <when>.

    With -dirs, -ext, -newer and -older choose the files that make up a
    directory's size; directories without such files are not reported.

    A name's extension is the part after its last dot. A name has none when
    it holds no dot, when only dots come before its last dot (.bashrc) or
    when it ends in a dot; such files count as "(none)".

    -by-ext             Report the -n extensions holding the most bytes
                        instead of files: size, number of files and share
                        of the bytes scanned. Beyond 65,536 different
                        extensions the rest are counted as "(other)".
    -allocated          Count the space files take on disk, not their listed
                        size: sparse and compressed files count less, and a
                        file with several hard links counts once, under the
                        first path met. The JSON document says so with
                        "size_kind": "allocated"; the HTML heading too.
    -xdev               Stay on the file system of <root>: directories on
                        other file systems are skipped.
    -csv                Print CSV instead (RFC 4180, lines end in LF) with
                        the columns path,size,mod_time,is_dir; with -by-ext
                        ext,size,files,share, the share as a fraction of 1.
    -no-progress        Show no progress line. On a terminal, stderr shows
                        one while the scan runs and erases it at the end.

OTHER
    -h, --help          Print this manual.
    -version            Print the version.

EXAMPLES
    sizemole C:\
        The 15 biggest files on drive C.

    sizemole -n 50 D:\data
        The 50 biggest files under D:\data.

    sizemole -dirs D:\media
        The directories under D:\media holding the most of their own data,
        e.g. the folders with the movies in them, without one nesting level
        swallowing the whole total.

    sizemole -exclude "$RECYCLE.BIN,System Volume Information"
        Drive C:\, recycle bin and restore points left out.

    sizemole C:\Users\me -json | ConvertFrom-Json
        The result as JSON in PowerShell.

    sizemole D:\ > report.html -html
        An HTML report written to a file. In cmd.exe use /html instead of
        -html only if your shell mangles the dash; it does not.

EXIT CODES
    0   The scan finished, whether or not anything was found. Unreadable
        directories are counted in the summary and do not fail the run.
    1   Bad option, missing or bad root, or an output write failure.
)MANUAL";
  return text;
}

}  // namespace sizemole
