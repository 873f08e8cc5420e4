"""Temporary devices for the suite: the device root with the game's folder,
a private runtime directory for the single-instance lock, and the game's
data files, compared by digest so large files need not sit in memory."""

import hashlib
import os
import shutil
import tempfile

GAME_FOLDER = os.path.join("My Documents", "Korvane Zarq Gamefiles")
BEST_RUN = "Korvane_Zarq_gamepos_best.bin"
PREVIOUS_COPY = "Korvane_Zarq_gamepos_best_prev.bin"
CHUNK = 1 << 20


def pattern_chunk(seed, index):
    """1 MiB of bytes that differ from seed to seed and chunk to chunk."""
    block = hashlib.sha256(b"%d:%d" % (seed, index)).digest()
    return (block * (CHUNK // len(block)))[:CHUNK]


def write_pattern(path, size, seed):
    """Writes size bytes of the seed's pattern; answers their sha256."""
    digest = hashlib.sha256()
    with open(path, "wb") as out:
        index = 0
        while size > 0:
            piece = pattern_chunk(seed, index)[:size]
            out.write(piece)
            digest.update(piece)
            size -= len(piece)
            index += 1
    return digest.hexdigest()


def file_digest(path):
    """sha256 of a file's bytes, or None when it cannot be read as a file."""
    try:
        digest = hashlib.sha256()
        with open(path, "rb") as source:
            for piece in iter(lambda: source.read(CHUNK), b""):
                digest.update(piece)
        return digest.hexdigest()
    except OSError:
        return None


class Device:
    """A device root in a fresh temporary folder, removed by close()."""

    def __init__(self, label="device", root_name="device", parent=None):
        self.scratch = tempfile.mkdtemp(prefix="sendwick-faults-%s-" % label, dir=parent)
        self.root = os.path.join(self.scratch, root_name)
        self.runtime_dir = os.path.join(self.scratch, "runtime")
        os.makedirs(self.game_folder)
        os.makedirs(self.runtime_dir, mode=0o700)

    @property
    def game_folder(self):
        return os.path.join(self.root, GAME_FOLDER)

    @property
    def best_run(self):
        return os.path.join(self.game_folder, BEST_RUN)

    @property
    def previous_copy(self):
        return os.path.join(self.game_folder, PREVIOUS_COPY)

    @property
    def store(self):
        return os.path.join(self.root, "Messaging", "store.db")

    def environment(self):
        return {"SENDWICK_DEVICE_ROOT": self.root, "XDG_RUNTIME_DIR": self.runtime_dir}

    def put_store(self, source):
        """Installs a copy of a store file made earlier."""
        os.makedirs(os.path.dirname(self.store), exist_ok=True)
        shutil.copyfile(source, self.store)

    def where_is(self, digest):
        """Which of the game's two names holds these bytes now."""
        if file_digest(self.best_run) == digest:
            return "best-run name"
        if file_digest(self.previous_copy) == digest:
            return "previous-copy name"
        return None

    def close(self):
        # A case may leave folders without permissions behind.
        for folder, _, _ in os.walk(self.scratch):
            try:
                os.chmod(folder, 0o700)
            except OSError:
                pass
        shutil.rmtree(self.scratch, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
