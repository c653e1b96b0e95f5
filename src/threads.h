// Processor count, the body of a started worker thread, and a scoped lock
// over a plain pthread mutex.
#ifndef FLOWFORGE_THREADS_H
#define FLOWFORGE_THREADS_H

#include <pthread.h>

namespace threads {

// Processors listed in "/proc/cpuinfo"; at least 1.
int get_cpu_count();
// Lines of `path` that begin with "processor\t:"; 1 if none or unreadable.
int count_cpus(const char* path);

// Thread body: runs the worker_type passed as `worker`, then deletes it.
void* run_worker_thread(void* worker);

class scoped_lock {
 public:
  explicit scoped_lock(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
  ~scoped_lock() { pthread_mutex_unlock(&mutex_); }
  scoped_lock(const scoped_lock&) = delete;
  scoped_lock& operator=(const scoped_lock&) = delete;

 private:
  pthread_mutex_t& mutex_;
};

}  // namespace threads

#endif  // FLOWFORGE_THREADS_H
