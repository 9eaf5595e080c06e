// Packed commands: a snapshot of a bound request that names graphs and wake locks by number and
// memory by device address, so that it holds no host pointer and can be replayed every frame.
//
// Layout, little-endian: "VII1", kind (u32: 1 inference, 2 acquire, 3 release). An inference
// follows with the graph number (u64), power state, memory power state and priority (i32 each),
// the input and output counts (u32 each), then per input and output its index (u32), size (u32)
// and device address (u64). A wake-lock command follows with the wake lock's number (u64).
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stand_ins/tarpon/runtime/graph.h"
#include "stand_ins/tarpon/runtime/kel.h"
#include "stand_ins/tarpon/runtime/request.h"

namespace stand_in::tarpon {
namespace {

// Turns a bound request into a flat string of bytes and later runs such bytes from device memory.
// Packing replaces each pointer by a name: graphs and wake locks by number, buffers by device
// address. Running goes the other way: the command's own address is resolved to a mapping, its
// bytes are copied and read in order, and the names are looked up again in a process-wide
// registry. Buffers must therefore be mapped before packing and still be mapped at each run, and a
// graph must still be registered. Malformed commands return 3, and unknown graphs, wake locks or
// master descriptors return 5.
constexpr char kMagic[4] = {'V', 'I', 'I', '1'};
enum Kind : uint32_t { kInference = 1, kAcquire = 2, kRelease = 3 };

// A stretch of `size` bytes that starts `offset` bytes into `memory`. Whoever holds a copy keeps
// the memory alive, even after the mapping itself is forgotten.
struct Mapping {
  std::shared_ptr<Memory> memory;
  size_t offset = 0;
  size_t size = 0;
};

// The two mutexes guard separate parts. An inference holds graph_mutex while its addresses are
// resolved under mapping_mutex, so code that needs both must take graph_mutex first, or two
// threads could deadlock. `graphs` and `graph_numbers` are inverses of each other and change
// together.
struct Registry {
  std::mutex mapping_mutex;
  std::map<uint64_t, Mapping> mappings;  // By device address.
  // Held through a run, so that a graph cannot go while a command uses it.
  std::mutex graph_mutex;
  std::map<uint64_t, TarponApi2_Graph*> graphs;
  std::map<const TarponApi2_Graph*, uint64_t> graph_numbers;
  // Only grows, so a number is not given out twice: an old command whose graph is gone fails
  // instead of running a newer graph.
  uint64_t next_graph = 1;
};

Registry& Get() {
  // Never destroyed, so the maps remain usable for calls that come while static objects are torn
  // down at exit.
  static auto* const registry = new Registry;
  return *registry;
}

uint64_t GraphNumber(TarponApi2_Graph* graph) {
  Registry& registry = Get();
  const std::lock_guard lock(registry.graph_mutex);
  // An entry that exists already is left alone, and the counter advances only for a new one. The
  // first graph gets 1 and keeps it when it is packed again; the next graph gets 2.
  const auto [it, added] = registry.graph_numbers.try_emplace(graph, registry.next_graph);
  if (added) registry.graphs[registry.next_graph++] = graph;
  return it->second;
}

class Writer {
 public:
  template <typename T>
  void Put(T value) {
    // Appends the bytes as they lie in memory, with no padding between fields. The layout is
    // little-endian because the host is.
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void PutMagic() { bytes_.append(kMagic, sizeof kMagic); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  bool Take(T& value) {
    // The position never passes the size, so the subtraction cannot wrap. With 3 bytes left, a
    // 4-byte value is refused and the position stays where it was.
    if (size_ - position_ < sizeof value) return false;
    std::memcpy(&value, data_ + position_, sizeof value);
    position_ += sizeof value;
    return true;
  }
  bool AtEnd() const { return position_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// The mapping that holds [address, address + size), or none.
std::optional<Mapping> Resolve(uint64_t address, uint64_t size) {
  Registry& registry = Get();
  const std::lock_guard lock(registry.mapping_mutex);
  // Finds the first mapping that starts after the address; the one before it is the only
  // candidate. For a mapping of 256 bytes at 4096, address 4224 with size 128 fits and adds 128 to
  // the offset, while size 129 is refused.
  auto it = registry.mappings.upper_bound(address);
  if (it == registry.mappings.begin()) return std::nullopt;
  --it;
  const uint64_t start = it->first;
  // Compares differences instead of address + size, which could wrap around for values taken from
  // a command.
  if (address - start > it->second.size || size > it->second.size - (address - start))
    return std::nullopt;
  Mapping found = it->second;
  found.offset += address - start;
  found.size = size;
  return found;
}

// The fixed part takes 36 bytes and each binding 16, so a graph with one input and one output
// packs into 68 bytes. Returns none and fills `refusal` when a binding is missing, unmapped or too
// small.
std::optional<std::string> InferenceCommand(TarponApi2_Request* request, std::string* refusal) {
  Writer writer;
  writer.PutMagic();
  writer.Put<uint32_t>(kInference);
  writer.Put<uint64_t>(GraphNumber(request->graph));
  writer.Put<int32_t>(request->power_state);
  writer.Put<int32_t>(request->memory_power_state);
  writer.Put<int32_t>(request->priority);
  const auto& graph = *request->graph;
  writer.Put<uint32_t>(static_cast<uint32_t>(graph.inputs_.size()));
  writer.Put<uint32_t>(static_cast<uint32_t>(graph.outputs_.size()));
  const auto put = [&](TarponApi2_Buffer* buffer, size_t index, size_t needed) {
    // Device address 0 means that the buffer is not mapped. A buffer larger than needed is
    // accepted, and its full size is what gets written.
    if (buffer == nullptr || buffer->device_address == 0 || buffer->size < needed) return false;
    writer.Put<uint32_t>(static_cast<uint32_t>(index));
    writer.Put<uint32_t>(static_cast<uint32_t>(buffer->size));
    writer.Put<uint64_t>(buffer->device_address);
    return true;
  };
  for (size_t i = 0; i < graph.inputs_.size(); ++i) {
    const auto given = request->inputs.find(static_cast<int>(i));
    if (!put(given == request->inputs.end() ? nullptr : given->second.buffer, i,
             graph.inputs_[i].size)) {
      *refusal = "Input " + std::to_string(i) + " has no fit buffer mapped to the device.";
      return std::nullopt;
    }
  }
  for (size_t i = 0; i < graph.outputs_.size(); ++i) {
    const auto given = request->outputs.find(static_cast<int>(i));
    if (!put(given == request->outputs.end() ? nullptr : given->second, i,
             graph.outputs_[i].size)) {
      *refusal = "Output " + std::to_string(i) + " has no fit buffer mapped to the device.";
      return std::nullopt;
    }
  }
  return writer.bytes();
}

// Reads `count` bindings of a command; false for a malformed or unknown one.
bool TakeBindings(Reader& reader, uint32_t count, std::vector<TarponApi2_Graph::Binding>& bindings,
                  std::vector<std::shared_ptr<Memory>>& keep) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t index = 0;
    uint32_t size = 0;
    uint64_t address = 0;
    if (!reader.Take(index) || !reader.Take(size) || !reader.Take(address)) return false;
    const std::optional<Mapping> mapping = Resolve(address, size);
    // The index comes from the command, so it is checked before it selects a slot.
    if (index >= bindings.size() || !mapping.has_value()) return false;
    bindings[index] = {mapping->memory->data() + mapping->offset, size, {}};
    // The binding is a bare pointer. Holding the memory here keeps it valid through the run, even
    // if another thread forgets the mapping meanwhile.
    keep.push_back(mapping->memory);
  }
  return true;
}

int RunInference(Reader& reader) {
  uint64_t graph_number = 0;
  int32_t power_state = 0;
  int32_t memory_power_state = 0;
  int32_t priority = 0;
  uint32_t input_count = 0;
  uint32_t output_count = 0;
  if (!reader.Take(graph_number) || !reader.Take(power_state) || !reader.Take(memory_power_state) ||
      !reader.Take(priority) || !reader.Take(input_count) || !reader.Take(output_count)) {
    return 3;
  }
  Registry& registry = Get();
  const std::lock_guard lock(registry.graph_mutex);
  const auto graph = registry.graphs.find(graph_number);
  if (graph == registry.graphs.end()) return 5;
  // Checked before the vectors are sized, so that a wrong count in the command cannot ask for a
  // huge allocation.
  if (input_count != graph->second->inputs_.size() ||
      output_count != graph->second->outputs_.size()) {
    return 3;
  }
  std::vector<TarponApi2_Graph::Binding> inputs(input_count);
  std::vector<TarponApi2_Graph::Binding> outputs(output_count);
  std::vector<std::shared_ptr<Memory>> keep;
  if (!TakeBindings(reader, input_count, inputs, keep) ||
      !TakeBindings(reader, output_count, outputs, keep) || !reader.AtEnd()) {
    return 3;
  }
  // The counts match, so an index given twice leaves another slot empty. With two inputs that both
  // name index 0, slot 1 has no data and the command is refused.
  for (const auto& binding : inputs)
    if (binding.data == nullptr) return 3;
  for (const auto& binding : outputs)
    if (binding.data == nullptr) return 3;
  return static_cast<int>(graph->second->Run(inputs, outputs).code());
}

int RunWakeLock(Reader& reader, bool acquires) {
  uint64_t number = 0;
  if (!reader.Take(number) || !reader.AtEnd()) return 3;
  TarponApi2_WakeLock* wake_lock = FindWakeLock(number);
  if (wake_lock == nullptr) return 5;
  SetWakeLockHeld(wake_lock, acquires);
  return 0;
}

}  // namespace

void NoteDeviceMapping(const TarponApi2_Buffer& buffer) {
  Registry& registry = Get();
  const std::lock_guard lock(registry.mapping_mutex);
  // Replaces an earlier entry at the same address. The entry shares ownership of the memory until
  // it is forgotten.
  registry.mappings[buffer.device_address] = {buffer.memory, buffer.offset, buffer.size};
}

void ForgetDeviceMapping(const TarponApi2_Buffer& buffer) {
  if (buffer.device_address == 0) return;
  Registry& registry = Get();
  const std::lock_guard lock(registry.mapping_mutex);
  registry.mappings.erase(buffer.device_address);
}

// Waits for a running command to finish, since that holds the same mutex. A graph that was never
// packed has no number, and nothing happens.
void ForgetGraph(const TarponApi2_Graph* graph) {
  Registry& registry = Get();
  const std::lock_guard lock(registry.graph_mutex);
  const auto it = registry.graph_numbers.find(graph);
  if (it == registry.graph_numbers.end()) return;
  registry.graphs.erase(it->second);
  registry.graph_numbers.erase(it);
}

}  // namespace stand_in::tarpon

using stand_in::tarpon::Failure;
using stand_in::tarpon::Ok;

extern "C" {

// A wake-lock command is always 16 bytes: magic, kind and number. The caller owns the returned
// array and gives it back through TarponApi2_Request_FreeViiCommand, which matches the new[] used
// here.
TarponApi2_Status TarponApi2_Request_CreateViiCommand(TarponApi2_Request* request,
                                                      uint8_t** command, size_t* size) {
  STAND_IN_ENTER();
  std::string bytes;
  if (request->wake_lock != nullptr) {
    stand_in::tarpon::Writer writer;
    writer.PutMagic();
    writer.Put<uint32_t>(request->acquires ? stand_in::tarpon::kAcquire
                                           : stand_in::tarpon::kRelease);
    writer.Put<uint64_t>(request->wake_lock->number);
    bytes = writer.bytes();
  } else {
    std::string refusal;
    std::optional<std::string> packed = stand_in::tarpon::InferenceCommand(request, &refusal);
    if (!packed.has_value()) return Failure(9, refusal);
    bytes = std::move(*packed);
  }
  *command = new uint8_t[bytes.size()];
  std::memcpy(*command, bytes.data(), bytes.size());
  *size = bytes.size();
  return Ok();
}

void TarponApi2_Request_FreeViiCommand(uint8_t* command) {
  STAND_IN_RECORD();
  delete[] command;
}

// The master descriptor only has to name a live device; the command itself is looked up in
// mappings that all devices share.
int CorvaxStandIn_ExecuteCommand(int master_fd, uint64_t address, uint32_t size) {
  if (stand_in::tarpon::DeviceOfMasterDescriptor(master_fd) == nullptr) return 5;
  const std::optional<stand_in::tarpon::Mapping> mapping = stand_in::tarpon::Resolve(address, size);
  if (!mapping.has_value()) return 3;
  // A copy, so that the command cannot change while it runs.
  const std::vector<uint8_t> bytes(mapping->memory->data() + mapping->offset,
                                   mapping->memory->data() + mapping->offset + size);
  stand_in::tarpon::Reader reader(bytes.data(), bytes.size());
  char magic[4];
  uint32_t kind = 0;
  // Reading stops at the first field that fails, so a command shorter than 8 bytes returns 3
  // before its kind is looked at.
  if (!reader.Take(magic) || std::memcmp(magic, stand_in::tarpon::kMagic, 4) != 0 ||
      !reader.Take(kind)) {
    return 3;
  }
  switch (kind) {
    case stand_in::tarpon::kInference:
      return stand_in::tarpon::RunInference(reader);
    case stand_in::tarpon::kAcquire:
      return stand_in::tarpon::RunWakeLock(reader, true);
    case stand_in::tarpon::kRelease:
      return stand_in::tarpon::RunWakeLock(reader, false);
    default:
      return 3;
  }
}

}  // extern "C"
