// gen_tree: makes a reproducible tree of sparse files for the walk benchmarks.
//
// Usage: gen_tree DIR FILES SEED [SHAPE]
//
// Creates DIR (which must be missing or empty) and fills it with exactly FILES
// files in about FILES/5 directories. The same FILES, SEED and SHAPE give the
// same tree, names and sizes included: every choice comes from one seeded
// generator consumed in a fixed order, and only integer arithmetic and the
// correctly rounded floating-point operations (+, *, /, sqrt) decide anything.
//
// SHAPE is "normal" (the default, described below), "ties" (the normal tree
// with every file empty, so that every size ties), "deep" (chains of
// kDeepChain directories below DIR, each link with an occasional side
// directory, so that paths reach several times PATH_MAX) or "wide" (DIR
// alone, holding all FILES files, every one empty).
//
// Normal shape. Directories are planned first. Each gets a wanted level (the levels
// peak around 6) and a parent picked in one of three ways: the directory
// planned just before (deep chains), the parent of a random directory on the
// wanted level (the rich get richer, so a few directories are very wide) or a
// random directory one level up. None lies deeper than kMaxDepth below DIR.
// Files go to directories by heavy-tailed weights: most directories hold a
// handful, a few hold thousands, about one in seven holds none.
//
// Sizes are set with ftruncate and no data is written, so the tree costs
// inodes and directory blocks but no data blocks. Most sizes lie between a few
// bytes and a few MiB, clustered around 4 KiB; one file in a hundred is
// between 16 MiB and 64 GiB, and one in 25 is empty.
//
// Creation goes depth-first with only *at() calls relative to the directory
// being filled, so no path is looked up from the top; a level is left through
// "..", so that a deep tree holds no descriptor per level.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxDepth = 12;  // deepest directory level below DIR
// How often levels 1 to kMaxDepth are wanted for a new directory; chains
// shift the result somewhat deeper.
constexpr uint64_t kLevelWeights[kMaxDepth] = {2, 4, 7, 10, 12, 13, 12, 10, 8, 6, 4, 2};
constexpr uint64_t kLevelWeightSum = [] {
  uint64_t sum = 0;
  for (uint64_t w : kLevelWeights) sum += w;
  return sum;
}();
constexpr int kFilesPerDir = 5;  // mean files per directory
constexpr unsigned kEmptyPerMille = 40;
constexpr unsigned kHugePerMille = 10;
constexpr double kMaxWeight = 4000;    // caps the widest directory
constexpr uint32_t kDeepChain = 1500;  // directories per chain of the deep shape
constexpr unsigned kSidePercent = 20;  // deep shape: side directories among them

// xoshiro256** seeded through splitmix64: fast, and the same sequence on
// every platform and library.
class Rng {
 public:
  explicit Rng(uint64_t seed) {
    for (auto& word : s_) {
      seed += 0x9e3779b97f4a7c15ull;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      word = z ^ (z >> 31);
    }
  }

  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // Uniform in [0, n) without modulo bias; n must be above 0.
  uint64_t below(uint64_t n) {
    unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
    uint64_t low = static_cast<uint64_t>(m);
    if (low < n) {
      const uint64_t threshold = -n % n;
      while (low < threshold) {
        m = static_cast<unsigned __int128>(next()) * n;
        low = static_cast<uint64_t>(m);
      }
    }
    return static_cast<uint64_t>(m >> 64);
  }

  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

template <size_t N>
const char* pick(Rng& rng, const char* const (&words)[N]) {
  return words[rng.below(N)];
}

const char* const kDirWords[] = {
    "src",       "lib",          "docs",         "build",   "cache",    "assets",    "photos",
    "2019",      "2023 archive", "node_modules", "vendor",  "backup",   "tmp",       "data",
    "logs",      "projects",     "include",      "test",    "Música",   "Dokumente", "Fotos Urlaub",
    "фото",      "写真",         "résumés",      "ñandú",   "clients",  "share",     "bin",
    "obj",       ".git",         ".cache",       ".config", "Steam",    "games",     "Videos",
    "Downloads", "mail",         "thumbnails",   "objects", "packages", "Ölfarben",  "datos año",
};

const char* const kFileStems[] = {
    "report", "IMG",       "video",    "backup",   "core",      "index",   "data",
    "notes",  "Übersicht", "данные",   "照片",     "café menu", "README",  "libfoo",
    "chunk",  "pack",      "track 01", "résumé",   "snapshot",  ".bashrc", "log",
    "thumb",  "model",     "disk",     "Ελληνικά", "🎵 song",
};

const char* const kExtensions[] = {
    ".txt", ".jpg", ".mp4",  ".iso", ".o",   ".so", ".log", ".json", ".pdf", ".tar.gz",
    ".dat", ".mkv", ".vmdk", ".zip", ".png", ".c",  ".h",   ".pack", "",     "",
};

// The directories of the tree and how many files each holds. Directory 0 is
// DIR itself; a parent always comes before its children.
struct Plan {
  std::vector<uint32_t> parent;
  std::vector<uint32_t> depth;
  std::vector<uint32_t> childBegin;  // children of d: children[childBegin[d] .. childBegin[d+1])
  std::vector<uint32_t> children;
  std::vector<uint32_t> files;
};

enum class Shape { Normal, Ties, Deep, Wide };

// The deep shape's directories: chains hanging below DIR, each new directory
// the next link of the current chain or, now and then, a side directory of
// its last link.
void planChains(Plan& plan, Rng& rng) {
  uint32_t link = 0, length = kDeepChain;
  for (size_t i = 1; i < plan.parent.size(); ++i) {
    uint32_t p;
    if (length == kDeepChain) {
      p = 0;
      link = static_cast<uint32_t>(i);
      length = 1;
    } else if (rng.below(100) < kSidePercent) {
      p = link;
    } else {
      p = link;
      link = static_cast<uint32_t>(i);
      ++length;
    }
    plan.parent[i] = p;
    plan.depth[i] = plan.depth[p] + 1;
  }
}

// The normal shape's directories (see the top of the file).
void planLevels(Plan& plan, Rng& rng) {
  std::vector<std::vector<uint32_t>> atDepth(kMaxDepth + 1);
  atDepth[0].push_back(0);
  for (uint64_t i = 1; i < plan.parent.size(); ++i) {
    // The level the new directory should land on, drawn from kLevelWeights;
    // levels not reached yet are reached by growing one level at a time.
    uint64_t x = rng.below(kLevelWeightSum);
    size_t level = 1;
    while (x >= kLevelWeights[level - 1]) {
      x -= kLevelWeights[level - 1];
      ++level;
    }
    while (atDepth[level - 1].empty()) --level;

    const uint64_t way = rng.below(100);
    uint32_t p;
    if (way < 20 && plan.depth[i - 1] < kMaxDepth) {
      p = static_cast<uint32_t>(i - 1);
    } else if (way < 55 && !atDepth[level].empty()) {
      const auto& peers = atDepth[level];
      p = plan.parent[peers[rng.below(peers.size())]];
    } else {
      const auto& parents = atDepth[level - 1];
      p = parents[rng.below(parents.size())];
    }
    plan.parent[i] = p;
    plan.depth[i] = plan.depth[p] + 1;
    atDepth[plan.depth[i]].push_back(static_cast<uint32_t>(i));
  }
}

Plan makePlan(Rng& rng, uint64_t fileCount, Shape shape) {
  Plan plan;
  if (shape == Shape::Wide) {
    plan.parent = {0};
    plan.depth = {0};
    plan.childBegin = {0, 0};
    plan.files = {static_cast<uint32_t>(fileCount)};
    return plan;
  }
  const uint64_t dirCount = std::max<uint64_t>(1, (fileCount + kFilesPerDir - 1) / kFilesPerDir);
  plan.parent.resize(dirCount);
  plan.depth.resize(dirCount);
  plan.parent[0] = 0;
  plan.depth[0] = 0;
  if (shape == Shape::Deep) {
    planChains(plan, rng);
  } else {
    planLevels(plan, rng);
  }

  // Children in the order they were planned, as compressed rows.
  plan.childBegin.assign(dirCount + 1, 0);
  for (uint64_t i = 1; i < dirCount; ++i) ++plan.childBegin[plan.parent[i] + 1];
  for (uint64_t d = 0; d < dirCount; ++d) plan.childBegin[d + 1] += plan.childBegin[d];
  plan.children.resize(dirCount - 1);
  std::vector<uint32_t> fill(plan.childBegin.begin(), plan.childBegin.end() - 1);
  for (uint64_t i = 1; i < dirCount; ++i) {
    plan.children[fill[plan.parent[i]]++] = static_cast<uint32_t>(i);
  }

  // Heavy-tailed weights: 1 / v^(3/4) for v uniform in (0, 1] is Pareto with
  // shape 4/3, written with sqrt only so that every platform agrees.
  std::vector<double> cumulative(dirCount);
  double total = 0;
  for (uint64_t d = 0; d < dirCount; ++d) {
    const double v = 1.0 - rng.unit();
    double w = 0;
    if (rng.below(100) >= 15) {
      w = std::min(kMaxWeight, 1.0 / (std::sqrt(v) * std::sqrt(std::sqrt(v))));
    }
    total += w;
    cumulative[d] = total;
  }
  if (total == 0) {
    total = 1;
    std::fill(cumulative.begin(), cumulative.end(), 1.0);
  }
  plan.files.assign(dirCount, 0);
  for (uint64_t f = 0; f < fileCount; ++f) {
    const double x = rng.unit() * total;
    auto it = std::upper_bound(cumulative.begin(), cumulative.end(), x);
    if (it == cumulative.end()) --it;
    ++plan.files[it - cumulative.begin()];
  }
  return plan;
}

int64_t pickSize(Rng& rng) {
  const uint64_t p = rng.below(1000);
  if (p < kEmptyPerMille) return 0;
  uint64_t exponent;
  if (p < 1000 - kHugePerMille) {
    exponent = rng.below(13) + rng.below(13);  // 1 B to 32 MiB, mostly near 4 KiB
  } else {
    exponent = 24 + rng.below(12);  // 16 MiB to 64 GiB
  }
  const uint64_t base = uint64_t{1} << exponent;
  return static_cast<int64_t>(base + (rng.next() & (base - 1)));
}

class Maker {
 public:
  Maker(const Plan& plan, Rng& rng, std::string root, bool empty)
      : plan_(plan), rng_(rng), path_(std::move(root)), empty_(empty) {}

  // Fills directory d, open as fd, and everything below it, and returns d
  // open again (the descriptor fd is given up); -1 after the first failure,
  // which has been reported.
  int fill(uint32_t d, int fd) {
    for (uint32_t k = 0; k < plan_.files[d]; ++k) {
      name_.assign(pick(rng_, kFileStems));
      name_ += '_';
      name_ += std::to_string(k);
      name_ += pick(rng_, kExtensions);
      int64_t size = pickSize(rng_);
      if (empty_) size = 0;
      const int file = openat(fd, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (file < 0) return fail("create", fd);
      const bool sized = size == 0 || ftruncate(file, size) == 0;
      const int err = errno;
      close(file);
      if (!sized) {
        errno = err;
        return fail("set the size of", fd);
      }
      ++files_;
      bytes_ += size;
    }
    for (uint32_t j = plan_.childBegin[d]; j < plan_.childBegin[d + 1]; ++j) {
      const uint32_t k = j - plan_.childBegin[d];
      name_.assign(pick(rng_, kDirWords));
      if (k > 0) {
        name_ += '-';
        name_ += std::to_string(k);
      }
      if (mkdirat(fd, name_.c_str(), 0755) != 0) return fail("create directory", fd);
      const int sub = openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub < 0) return fail("open directory", fd);
      close(fd);
      const size_t keep = path_.size();
      path_ += '/';
      path_ += name_;
      const int done = fill(plan_.children[j], sub);
      if (done < 0) return -1;
      path_.resize(keep);
      fd = openat(done, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(done);
      if (fd < 0) return fail("reopen", -1);
    }
    return fd;
  }

  uint64_t files() const { return files_; }
  int64_t bytes() const { return bytes_; }

 private:
  // Reports the failure and closes fd (unless -1); returns -1.
  int fail(const char* what, int fd) {
    std::fprintf(stderr, "gen_tree: %s %s/%s: %s\n", what, path_.c_str(), name_.c_str(),
                 std::strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }

  const Plan& plan_;
  Rng& rng_;
  std::string path_;
  std::string name_;
  bool empty_;
  uint64_t files_ = 0;
  int64_t bytes_ = 0;
};

bool parseUnsigned(const char* text, uint64_t& out) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text, &end, 10);
  return errno == 0 && *end == '\0';
}

// Opens dir for filling: creates it, or accepts an existing empty directory.
int openTarget(const char* dir) {
  if (mkdir(dir, 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "gen_tree: create directory %s: %s\n", dir, std::strerror(errno));
    return -1;
  }
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "gen_tree: open directory %s: %s\n", dir, std::strerror(errno));
    return -1;
  }
  DIR* listing = fdopendir(dup(fd));
  bool empty = listing != nullptr;
  while (empty) {
    const dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    empty = std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0;
  }
  if (listing != nullptr) closedir(listing);
  if (!empty) {
    std::fprintf(stderr, "gen_tree: %s is not an empty directory\n", dir);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t fileCount = 0;
  uint64_t seed = 0;
  Shape shape = Shape::Normal;
  const std::string shapeName = argc == 5 ? argv[4] : "normal";
  if (shapeName == "ties") {
    shape = Shape::Ties;
  } else if (shapeName == "deep") {
    shape = Shape::Deep;
  } else if (shapeName == "wide") {
    shape = Shape::Wide;
  }
  if ((argc != 4 && argc != 5) || !parseUnsigned(argv[2], fileCount) ||
      !parseUnsigned(argv[3], seed) || fileCount > 100'000'000 ||
      (shape == Shape::Normal && shapeName != "normal")) {
    std::fprintf(stderr,
                 "usage: gen_tree DIR FILES SEED [normal|ties|deep|wide]\n"
                 "  makes about FILES/5 directories holding FILES sparse files in DIR\n"
                 "  (wide: DIR alone holding FILES empty files);\n"
                 "  the same FILES, SEED and shape always make the same tree\n");
    return 2;
  }
  Rng rng(seed);
  const Plan plan = makePlan(rng, fileCount, shape);

  const int fd = openTarget(argv[1]);
  if (fd < 0) return 1;
  std::string root = argv[1];
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  Maker maker(plan, rng, root, shape == Shape::Ties || shape == Shape::Wide);
  const int done = maker.fill(0, fd);
  if (done < 0) return 1;
  close(done);

  const auto widest = *std::max_element(plan.files.begin(), plan.files.end());
  uint32_t mostChildren = 0;
  for (size_t d = 0; d + 1 < plan.childBegin.size(); ++d) {
    mostChildren = std::max(mostChildren, plan.childBegin[d + 1] - plan.childBegin[d]);
  }
  const uint32_t deepest = *std::max_element(plan.depth.begin(), plan.depth.end());
  std::fprintf(stderr,
               "gen_tree: %s: %" PRIu64 " files, %zu directories, %" PRId64
               " bytes; deepest level %u, at most %u files and %u subdirectories in one\n",
               root.c_str(), maker.files(), plan.files.size(), maker.bytes(), deepest, widest,
               mostChildren);
  return 0;
}
