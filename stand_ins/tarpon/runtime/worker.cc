/*
 * Runs requests on one thread: Submit queues a pointer and wakes Run, which takes the front
 * request, binds its buffers, runs the graph and passes the status to Complete. The destructor
 * sets the stop flag and joins, and Run returns only once the queue is empty.
 */
#include "stand_ins/tarpon/runtime/worker.h"

#include <cstring>
#include <string>

#include "stand_ins/tarpon/runtime/request.h"

namespace stand_in::tarpon {

// thread_ is the last member declared, so the mutex, queue and flag exist before Run can touch
// them.
Worker::Worker() : thread_([this] { Run(); }) {}

Worker::~Worker() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Worker::Submit(TarponApi2_Request* request) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(request);
  }
  wake_.notify_all();
}

void Worker::Run() {
  for (;;) {
    TarponApi2_Request* request;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      request = queue_.front();
      queue_.pop_front();
    }
    // The lock is released by now, so Submit does not block while a graph runs.
    std::vector<TarponApi2_Graph::Binding> inputs(request->graph->inputs_.size());
    for (const auto& [index, input] : request->inputs) {
      inputs[index] = {input.buffer->data(), input.buffer->size, input.shape};
    }
    std::vector<TarponApi2_Graph::Binding> outputs(request->graph->outputs_.size());
    for (const auto& [index, buffer] : request->outputs)
      outputs[index] = {buffer->data(), buffer->size, {}};
    const absl::Status status = request->graph->Run(inputs, outputs);
    // A waiter may free the request as soon as this has recorded the outcome, so nothing may read
    // it afterwards.
    Complete(request, static_cast<int>(status.code()), std::string(status.message()));
  }
}

}  // namespace stand_in::tarpon
