"""Fresh Debian roots to install the package into, as a person would.

The base is made once with debootstrap (minbase, plus man-db and
bash-completion, which any interactive Debian system has) and kept in a
cache folder; a layer over it can add packages, kept there too. Each test
works in an overlay of its own on top, so that it starts clean and leaves
the cache as it was. Needs root (debootstrap, mount, chroot).
"""
import os
import re
import shutil
import subprocess

BASE_PACKAGES = ["man-db", "bash-completion"]
ENV = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root",
       "LANG": "C.UTF-8", "DEBIAN_FRONTEND": "noninteractive"}


def codename():
    with open("/etc/os-release") as f:
        return re.search(r"^VERSION_CODENAME=(\S+)", f.read(), re.M).group(1)


def debian_sources():
    """The host's Debian package sources for its release as (uri, suite)
    pairs, its main suite first: the root gets what the host gets."""
    out = subprocess.run(["apt-cache", "policy"], capture_output=True, text=True, check=True).stdout
    name = codename()
    found = []
    for uri, suite, release in re.findall(r"^\s*\d+ (\S+) (\S+)/main \S+ Packages\n\s+release (\S+)", out, re.M):
        if "o=Debian" in release and suite in (name, name + "-updates", name + "-security"):
            if (uri, suite) not in found:
                found.append((uri, suite))
    found.sort(key=lambda s: s[1] != name)
    if not found or found[0][1] != name:
        raise RuntimeError("the host has no Debian %s source to make a root from" % name)
    return found


def _stamp(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


class Overlay:
    """A root seen through an overlay: the read-only layers, lowest last,
    and an upper folder that takes every change. Without layers the upper
    folder is the root itself."""

    def __init__(self, layers, upper):
        self.layers, self.upper = layers, upper
        self.work = upper.rstrip("/") + ".work"
        self.merged = upper.rstrip("/") + ".root"
        for d in (upper, self.work, self.merged):
            os.makedirs(d, exist_ok=True)

    def remove(self):
        for d in (self.upper, self.work, self.merged):
            shutil.rmtree(d, ignore_errors=True)

    def command(self, args, env=None, binds=()):
        """The command line that runs `args` inside the root, in a mount
        namespace of its own that ends with it. `binds` are (host path, path
        in the root) pairs mounted into it."""
        setup = [
            'if [ -n "$LOWER" ]; then',
            '  mount -t overlay overlay -o "lowerdir=$LOWER,upperdir=$UPPER,workdir=$WORK" "$ROOT"',
            'else',
            '  mount --bind "$UPPER" "$ROOT"',
            'fi',
            'mount -t proc proc "$ROOT/proc"',
            'mount --rbind /dev "$ROOT/dev"',
            'mount --rbind /sys "$ROOT/sys"',
            'cp /etc/resolv.conf "$ROOT/etc/resolv.conf"',
        ]
        for i, (src, dst) in enumerate(binds):
            setup.append('mkdir -p "$ROOT%s" && mount --bind "$BIND%d" "$ROOT%s"' % (dst, i, dst))
        setup.append('exec chroot "$ROOT" env -i "$@"')
        variables = {"LOWER": ":".join(self.layers), "UPPER": self.upper, "WORK": self.work,
                     "ROOT": self.merged}
        variables.update({"BIND%d" % i: src for i, (src, _) in enumerate(binds)})
        environment = dict(ENV, **(env or {}))
        script = "set -e\n" + "\n".join(setup)
        return (["env"] + ["%s=%s" % kv for kv in variables.items()] +
                ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh"] +
                ["%s=%s" % kv for kv in environment.items()] + list(args))

    def run(self, args, env=None, binds=(), check=True, timeout=600, **kw):
        kw.setdefault("capture_output", True)
        kw.setdefault("text", True)
        out = subprocess.run(self.command(args, env, binds), timeout=timeout, **kw)
        if check and out.returncode != 0:
            raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(args), out.returncode,
                                                           out.stdout or "", out.stderr or ""))
        return out

    def popen(self, args, env=None, binds=(), **kw):
        return subprocess.Popen(self.command(args, env, binds), **kw)

    def path(self, inside):
        """Where a file that a command of the root wrote is, seen from the
        host: its upper folder."""
        return os.path.join(self.upper, inside.lstrip("/"))


class Roots:
    """The cached roots in `cache` (a folder of the build)."""

    def __init__(self, cache):
        self.cache = os.path.abspath(cache)
        self.base = os.path.join(self.cache, "base")

    def ensure_base(self):
        """Makes the base root unless the cache holds one made for the same
        release and packages."""
        sources = debian_sources()
        stamp = "%s %s\n" % (" ".join(BASE_PACKAGES), sources)
        stamp_file = self.base + ".stamp"
        if _stamp(stamp_file) == stamp and os.path.isdir(self.base):
            return self.base
        shutil.rmtree(self.base, ignore_errors=True)
        for layer in os.listdir(self.cache) if os.path.isdir(self.cache) else []:
            if layer.startswith("layer-"):
                shutil.rmtree(os.path.join(self.cache, layer), ignore_errors=True)
        os.makedirs(self.cache, exist_ok=True)
        uri, suite = sources[0]
        subprocess.run(["debootstrap", "--variant=minbase", "--include=" + ",".join(BASE_PACKAGES), suite,
                        self.base, uri], check=True, capture_output=True, timeout=1800)
        with open(os.path.join(self.base, "etc/apt/sources.list"), "w") as f:
            f.writelines("deb %s %s main\n" % s for s in sources)
        # The host's certificate authorities, for sources it reaches by https.
        if any(u.startswith("https:") for u, _ in sources):
            shutil.copytree("/etc/ssl/certs", os.path.join(self.base, "etc/ssl/certs"), dirs_exist_ok=True)
        # Its package lists, fetched once here rather than in every test.
        itself = Overlay([], self.base)
        itself.run(["apt-get", "update", "-q"])
        shutil.rmtree(itself.work, ignore_errors=True)
        shutil.rmtree(itself.merged, ignore_errors=True)
        with open(stamp_file, "w") as f:
            f.write(stamp)
        return self.base

    def layer(self, name, packages):
        """The base with `packages` installed (without their Recommends), as
        a layer kept in the cache; made again when the list changes."""
        self.ensure_base()
        upper = os.path.join(self.cache, "layer-" + name)
        stamp = " ".join(packages) + "\n"
        if _stamp(upper + ".stamp") == stamp and os.path.isdir(upper):
            return [upper, self.base]
        overlay = Overlay([self.base], upper)
        overlay.remove()
        overlay = Overlay([self.base], upper)
        overlay.run(["apt-get", "install", "-y", "-q", "--no-install-recommends"] + packages, timeout=1800)
        overlay.run(["apt-get", "clean"])
        shutil.rmtree(overlay.work, ignore_errors=True)
        shutil.rmtree(overlay.merged, ignore_errors=True)
        with open(upper + ".stamp", "w") as f:
            f.write(stamp)
        return [upper, self.base]


if __name__ == "__main__":
    # Makes (or finds) the base root in the folder given, ahead of the tests.
    import sys

    print(Roots(sys.argv[1]).ensure_base())
