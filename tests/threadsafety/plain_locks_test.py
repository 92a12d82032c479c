#!/usr/bin/env python3
"""The lock check (plain_locks.py) over a scratch tree: each kind of plain lock fails it at its
line, in every source file name, and what is not a lock passes. A line marked `// <-` is where the
finding must be."""
import contextlib
import importlib.util
import io
import pathlib
import tempfile
import textwrap
import unittest

found = importlib.util.spec_from_file_location("plain_locks", pathlib.Path(__file__).with_name("plain_locks.py"))
plain_locks = importlib.util.module_from_spec(found)
found.loader.exec_module(plain_locks)

# Each case: {file: code}; the check must report the marked lines and no others.
FAILING = {
    "QBasicMutex": {"app/a.cpp": "static QBasicMutex guard; // <-"},
    "QMutex": {"app/a.h": "QMutex mutex_; // <-"},
    "pthread spin lock": {"kit/a.cpp": """
        pthread_spinlock_t spin; // <-
        void enter() { pthread_spin_lock(&spin); } // <-
        """},
    "pthread mutex call on a mutex from elsewhere": {"kit/a.cpp": "void f() { pthread_mutex_lock(shared()); } // <-"},
    "C11 mutex": {"kit/a.c": "mtx_t m; // <-"},
    "atomic_flag spin loop": {"kit/a.cpp": """
        std::atomic_flag busy;
        void enter() {
          while (busy.test_and_set(std::memory_order_acquire)) { // <-
            busy.wait(true);
          }
        }
        void leave() { busy.clear(std::memory_order_release); }
        """},
    "atomic_flag free function in a do-while": {"kit/a.cpp": """
        void enter() {
          do {
          } while (std::atomic_flag_test_and_set_explicit(&busy, std::memory_order_acquire)); // <-
        }
        """},
    "exchange(true) spin loop": {"kit/a.cpp": """
        void enter() {
          while (taken_.exchange(true, std::memory_order_acquire)) std::this_thread::yield(); // <-
        }
        """},
    "compare-exchange to true in a for loop": {"kit/a.cpp": """
        void enter() {
          for (bool expected = false;
               !held->compare_exchange_weak(expected, true); // <-
               expected = false) {
          }
        }
        """},
    "Qt testAndSet spin loop": {"app/a.cpp": "void enter() { while (!state_.testAndSetAcquire(0, 1)) {} } // <-"},
    "binary semaphore around a critical section": {"kit/a.cpp": """
        std::binary_semaphore gate{0};
        void add(int x) {
          gate.acquire(); // <-
          total += x;
          if (total > 9) {
            gate.release();
            return;
          }
          gate.release();
        }
        """},
    "semaphore with one permit": {"kit/a.h": """
        struct Slot {
          std::binary_semaphore free{1}; // <-
          std::counting_semaphore<4> spare{4};
        };
        """},
    "semaphore given one permit by a constructor": {
        "kit/a.h": "struct Slot { Slot(); std::binary_semaphore free_; };",
        "kit/a.cpp": "Slot::Slot() : free_(1) {} // <-",
    },
    "semaphore made with one permit": {"kit/a.cpp": "auto s = std::make_unique<std::counting_semaphore<4>>(1); // <-"},
    "QSemaphore with one permit": {"app/a.cpp": "QSemaphore slot(1); // <-"},
    "sem_init with one permit": {"kit/a.cpp": """
        sem_t lock_;
        void open() { sem_init(&lock_, 0, 1); } // <-
        """},
    "sem_wait then sem_post of a member declared in the header": {
        "kit/Pool.h": "struct Pool { sem_t guard; int count; };",
        "kit/Pool.cpp": """
        void take(Pool& pool) {
          while (sem_wait(&pool.guard) != 0) { // <-
          }
          --pool.count;
          sem_post(&pool.guard);
        }
        """,
    },
    "QSemaphore released by a QSemaphoreReleaser": {"app/a.cpp": """
        QSemaphore slots_(8);
        void use() {
          slots_.acquire(); // <-
          QSemaphoreReleaser releaser(slots_);
          work();
        }
        """},
    "semaphore taken and given back in a lambda": {"kit/a.cpp": """
        std::counting_semaphore<> done{0};
        void start() {
          worker_ = std::thread([this] {
            if (done.try_acquire_for(1s)) { // <-
              done.release();
            }
          });
        }
        """},
    "unqualified mutex after using namespace std": {"kit/a.cpp": """
        using namespace std;
        mutex m; // <-
        void f() { scoped_lock lock(m); } // <-
        """},
    "std lock under a namespace alias": {"kit/a.cpp": """
        namespace s = std;
        s::shared_mutex m; // <-
        """},
    "std lock over two lines": {"kit/a.h": """
        std:: // <-
          mutex m;
        """},
}

# Every file name of a C or C++ source, header, inline or template part, or module.
SUFFIXES = [".h", ".hh", ".hpp", ".hxx", ".h++", ".H", ".c", ".cc", ".cpp", ".cxx", ".c++", ".C", ".inc", ".inl",
            ".ipp", ".tpp", ".tcc", ".txx", ".ixx", ".cppm", ".cxxm", ".mpp", ".cpp.in"]

PASSING = {
    "the wrapper": {"kit/base/Mutex.h": "class Mutex { std::mutex mutex_; };"},
    "the annotated mutex": {"kit/a.cpp": """
        quar::Mutex mutex;
        int count QUAR_GUARDED_BY(mutex);
        void f() { quar::MutexLock lock(mutex); ++count; }
        """},
    "locks in comments and strings": {"kit/a.cpp": """
        // std::mutex, QBasicMutex, while (f.test_and_set()) {}
        const char* text = "std::lock_guard pthread_spin_lock";
        """},
    "other files": {"kit/notes.txt": "std::mutex m;", "kit/tool.py": "std::mutex", "kit/CMakeLists.txt": "QMutex"},
    "a member named mutex after using namespace std": {"kit/a.cpp": """
        using namespace std;
        void f(World& world) { MutexLock lock(world.mutex); MutexLock other(world_->mutex); }
        """},
    "a name mutex without using namespace std": {"kit/a.cpp": "Mutex& mutex = world.lock(); using namespace quar;"},
    "a flag taken once, outside a loop": {"kit/a.cpp": """
        void warn() {
          if (!warned_.test_and_set()) report();
          bool expected = false;
          if (claimed_.compare_exchange_strong(expected, true)) run();
        }
        """},
    "a loop that waits for a flag or clears one": {"kit/a.cpp": """
        void f() {
          while (!ready_.load(std::memory_order_acquire)) {}
          while (pending_.exchange(false)) redraw();
          while (Job* job = head_.exchange(nullptr)) run(job);
          for (int i = 0; i < 4; ++i) flags_[i].clear();
        }
        """},
    "a compare-exchange loop that computes a value": {"kit/a.cpp": """
        void raise(float level) {
          float seen = peak_.load();
          while (seen < level && !peak_.compare_exchange_weak(seen, level)) {}
          while (!count_.testAndSetOrdered(seen, seen + 1)) {}
        }
        """},
    "a wake-up semaphore, posted by one thread and waited on by another": {
        "app/Engine.h": "struct Session { sem_t wake; std::binary_semaphore started{0}; };",
        "app/Engine.cpp": """
        Session::Session() { sem_init(&wake, 0, 0); }
        void Session::capture() { sem_post(&wake); }
        void Session::ingest() {
          while (true) {
            while (sem_wait(&wake) != 0 && errno == EINTR) {
            }
            if (stopping_) return;
          }
        }
        void Session::stop() { sem_post(&session_->wake); }
        """,
    },
    "a semaphore released in one lambda and acquired by the function": {"kit/a.cpp": """
        void start() {
          std::binary_semaphore started{0};
          std::thread worker([&] { started.release(); work(); });
          started.acquire();
          worker.detach();
        }
        """},
    "a semaphore acquired in a thread's lambda and released by the function that starts it": {"kit/a.cpp": """
        void start() {
          std::binary_semaphore go{0};
          std::thread worker([&] { go.acquire(); work(); });
          go.release();
          worker.join();
        }
        """},
    "locks between processes": {"app/a.cpp": "QLockFile lock(path); QSystemSemaphore system(key, 1);"},
}


def run(files):
    """The check's findings over a scratch tree holding `files`, as (file, line) pairs."""
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        (root / "kit").mkdir()
        (root / "app").mkdir()
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(textwrap.dedent(text))
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors):
            status = plain_locks.main(root, "kit/base/Mutex.h")
    found = [tuple(line.split(":")[:2]) for line in errors.getvalue().splitlines()]
    assert status == (1 if found else 0), errors.getvalue()
    return found


def marked(files):
    return [(name, str(number)) for name, text in files.items()
            for number, line in enumerate(textwrap.dedent(text).split("\n"), 1) if "// <-" in line]


class PlainLocks(unittest.TestCase):
    def test_each_plain_lock_fails_at_its_line(self):
        for case, files in FAILING.items():
            with self.subTest(case):
                self.assertEqual(sorted(run(files)), sorted(marked(files)))

    def test_every_source_file_name_is_read(self):
        for suffix in SUFFIXES:
            with self.subTest(suffix):
                self.assertEqual(run({f"kit/deep/Part{suffix}": "std::mutex m;"}), [(f"kit/deep/Part{suffix}", "1")])

    def test_what_is_not_a_plain_lock_passes(self):
        for case, files in PASSING.items():
            with self.subTest(case):
                self.assertEqual(run(files), [])


if __name__ == "__main__":
    unittest.main()
