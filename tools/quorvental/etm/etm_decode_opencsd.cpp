// The decode through OpenCSD's C interface.
#include <fmt/format.h>
#include <opencsd/c_api/opencsd_c_api.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "etm/etm_decode.h"

namespace qv::cli {
namespace {

// Caps two lists: the error messages in the summary and the no-access positions of a trace ID. The
// counts beside them go on rising, so with 20 errors the summary holds 8 messages and a count of
// 20, from which WarnOfEtmSummary knows to add "...".
constexpr size_t kKeptPositions = 8;
// A multiple of kFrameBytes (4096 frames), so a full block that starts on a frame boundary also
// ends on one.
constexpr size_t kBlockBytes = 64 * 1024;
constexpr uint64_t kFrameBytes = 16;

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = fmt::format("{}: cannot be read", path);
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = fmt::format("{}: cannot be read", path);
    return false;
  }
  return true;
}

// ChargeRange in etm_text.h compares these strings: "a64" and "a32" make it step four bytes an
// instruction, and any other name makes it charge the whole count at the start of the range. A
// changed spelling here changes that accounting without a compile error.
const char* IsaName(ocsd_isa isa) {
  switch (isa) {
    case ocsd_isa_arm:
      return "a32";
    case ocsd_isa_thumb2:
      return "t32";
    case ocsd_isa_aarch64:
      return "a64";
    default:
      return "unknown";
  }
}

// The type alone does not tell a call from a jump or a return, so the subtype decides within the
// two branch types. An indirect branch with subtype OCSD_S_INSTR_V7_IMPLIED_RET, for example,
// gives "return", while one whose subtype matches none of the tests gives "indirect-branch".
const char* InstructionClass(ocsd_instr_type type, ocsd_instr_subtype subtype) {
  switch (type) {
    case OCSD_INSTR_BR:
      return subtype == OCSD_S_INSTR_BR_LINK ? "call" : "branch";
    case OCSD_INSTR_BR_INDIRECT:
      if (subtype == OCSD_S_INSTR_BR_LINK) return "indirect-call";
      if (subtype == OCSD_S_INSTR_V8_RET || subtype == OCSD_S_INSTR_V7_IMPLIED_RET) return "return";
      if (subtype == OCSD_S_INSTR_V8_ERET) return "exception-return";
      return "indirect-branch";
    case OCSD_INSTR_ISB:
      return "isb";
    case OCSD_INSTR_DSB_DMB:
      return "barrier";
    case OCSD_INSTR_WFI_WFE:
      return "wfi";
    default:
      return "other";
  }
}

// The decode of one buffer: its tree, the memory it reads, and the counts.
class BufferDecode {
 public:
  // Keeps a reference to the visitor and a pointer to the summary, so both must outlive this
  // object. Calls go in the order Open, AddSource for each source, Connect, AddMemory, Run.
  BufferDecode(const EtmVisitor& visit, EtmSummary* summary) : visit_(visit), summary_(summary) {}
  ~BufferDecode() {
    // Runs before the members are destroyed, so the tree goes while the image bytes it was given
    // in AddMemory are still there.
    if (tree_) ocsd_destroy_dcd_tree(tree_);
  }
  // The library holds `this` as the context of both callbacks, and the destructor destroys the
  // tree; a copy would share the tree and destroy it twice.
  BufferDecode(const BufferDecode&) = delete;
  BufferDecode& operator=(const BufferDecode&) = delete;

  bool Open(const TraceBufferFile& buffer, std::string* error) {
    // ReadBuffers admits three formats, so what is neither "source_data" nor "dstream_coresight"
    // here is "coresight". A "source_data" buffer is the bare stream of one source with no frames
    // to take apart, which is why it gets no deformatter flags.
    ocsd_dcd_tree_src_t kind =
        buffer.format == "source_data" ? OCSD_TRC_SRC_SINGLE : OCSD_TRC_SRC_FRAME_FORMATTED;
    uint32_t flags =
        buffer.format == "dstream_coresight" ? OCSD_DFRMTR_HAS_FSYNCS : OCSD_DFRMTR_FRAME_MEM_ALIGN;
    tree_ = ocsd_create_dcd_tree(kind, kind == OCSD_TRC_SRC_SINGLE ? 0 : flags);
    if (!tree_) {
      *error = fmt::format("{}: the decoder cannot make a decode tree", buffer.path);
      return false;
    }
    // The library's logger, with no output of its own: its errors come to OnLog.
    ocsd_def_errlog_init(OCSD_ERR_SEV_ERROR, 1);
    ocsd_def_errlog_config_output(C_API_MSGLOGOUT_FLG_NONE, nullptr);
    ocsd_def_errlog_set_strprint_cb(tree_, this, &BufferDecode::OnLog);
    return true;
  }

  // After the decoders, which take the element sink when the tree gets it
  // (OpenCSD 1.3.3 gives it only to the decoders there are, and never frees
  // the callback object it makes: tests/etm_lsan.supp).
  void Connect() { ocsd_dt_set_gen_elem_outfn(tree_, &BufferDecode::OnElement, this); }

  bool AddSource(const TraceSource& source, std::string* error) {
    // Stays an error unless one of the branches below creates a decoder, so a protocol without a
    // branch ends in the refusal and is not taken for success.
    ocsd_err_t result = OCSD_ERR_NOT_INIT;
    // 83 is how CoreKindOf writes v8.3. A Cortex-A55, {83, 'A'}, becomes ARCH_V8r3 with
    // profile_CortexA, and a Cortex-M4, {7, 'M'}, becomes ARCH_V7 with profile_CortexM. Other
    // values fall to ARCH_V7 and profile_CortexA.
    ocsd_arch_version_t arch = source.core_kind.arch == 83  ? ARCH_V8r3
                               : source.core_kind.arch == 8 ? ARCH_V8
                                                            : ARCH_V7;
    ocsd_core_profile_t profile = source.core_kind.profile == 'M'   ? profile_CortexM
                                  : source.core_kind.profile == 'R' ? profile_CortexR
                                                                    : profile_CortexA;
    uint8_t id = 0;
    // A register the device file does not list reads as 0, since SourceRegister gives 0 for it;
    // the decoder then sees a zero and not an error.
    auto reg = [&](const char* name) {
      return static_cast<uint32_t>(SourceRegister(source, name));
    };
    if (source.protocol == TraceProtocol::kEtmV4) {
      // Filled by position: the registers must stand in the order of the library's struct fields,
      // which share a type, so the compiler would not notice two of them swapped.
      ocsd_etmv4_cfg cfg{reg("TRCIDR0"),  reg("TRCIDR1"),    reg("TRCIDR2"),     reg("TRCIDR8"),
                         reg("TRCIDR9"),  reg("TRCIDR10"),   reg("TRCIDR11"),    reg("TRCIDR12"),
                         reg("TRCIDR13"), reg("TRCCONFIGR"), reg("TRCTRACEIDR"), arch,
                         profile};
      result = ocsd_dt_create_decoder(tree_, OCSD_BUILTIN_DCD_ETMV4I, OCSD_CREATE_FLG_FULL_DECODER,
                                      &cfg, &id);
    } else if (source.protocol == TraceProtocol::kPtm) {
      ocsd_ptm_cfg cfg{reg("ETMIDR"),      reg("ETMCR"), reg("ETMCCER"),
                       reg("ETMTRACEIDR"), arch,         profile};
      result = ocsd_dt_create_decoder(tree_, OCSD_BUILTIN_DCD_PTM, OCSD_CREATE_FLG_FULL_DECODER,
                                      &cfg, &id);
    } else if (source.protocol == TraceProtocol::kEtmV3) {
      ocsd_etmv3_cfg cfg{reg("ETMIDR"),      reg("ETMCR"), reg("ETMCCER"),
                         reg("ETMTRACEIDR"), arch,         profile};
      result = ocsd_dt_create_decoder(tree_, OCSD_BUILTIN_DCD_ETMV3, OCSD_CREATE_FLG_FULL_DECODER,
                                      &cfg, &id);
    }
    if (result != OCSD_OK) {
      char text[256] = {};
      ocsd_err_str(result, text, sizeof text);
      *error = fmt::format("source {} ({}, ID {:#x}): the decoder refuses its registers: {}",
                           source.name, source.type, source.trace_id, text);
      return false;
    }
    return true;
  }

  // Each image once; one that overlaps another already given is left out,
  // as the cores of one system share their memory.
  bool AddMemory(const MemoryImage& image, std::string* error) {
    // Held through a pointer so that the bytes keep their address when memory_ grows; the tree is
    // given that address below.
    auto bytes = std::make_unique<std::vector<uint8_t>>();
    if (!ReadFile(image.path, bytes.get(), error)) return false;
    if (image.offset > bytes->size()) {
      *error = fmt::format("{}: its offset {:#x} lies past its end ({} bytes)", image.path,
                           image.offset, bytes->size());
      return false;
    }
    // The offset check above keeps this from wrapping below zero. For a file of 0x1000 bytes and
    // an offset of 0x200, 0xE00 bytes remain: a given length of 0x400 is used as it is, and one of
    // 0x2000 is cut to 0xE00.
    uint64_t length = bytes->size() - image.offset;
    if (image.length) length = std::min(length, *image.length);
    // An image with no bytes left, or with more than the library's 32-bit size can express, is
    // passed over without failing the decode.
    if (length == 0 || length > UINT32_MAX) return true;
    ocsd_err_t result =
        ocsd_dt_add_buffer_mem_acc(tree_, image.address, OCSD_MEM_SPACE_ANY,
                                   bytes->data() + image.offset, static_cast<uint32_t>(length));
    // An image the library does not accept is no failure; its bytes are freed on return, since the
    // tree does not read them.
    if (result == OCSD_OK) memory_.push_back(std::move(bytes));
    return true;
  }

  // Sends the first `whole` bytes of `in` (for formatted buffers, its whole
  // frames), a block at a time, so that memory stays the same whatever the
  // buffer's size.
  bool Run(std::istream& in, uint64_t whole, const std::string& path, std::string* error) {
    // One block is reused for the whole buffer. With `whole` at 100000 and all bytes taken, the
    // reads are 65536 bytes at 0 and 34464 bytes at 65536.
    std::vector<uint8_t> block(kBlockBytes);
    uint64_t at = 0;
    while (at < whole && !stopped_) {
      uint64_t length = std::min<uint64_t>(kBlockBytes, whole - at);
      // The next position need not be where the last read ended: the decoder may have taken less
      // than the block, or SendBlock may have moved on to a later frame.
      in.seekg(static_cast<std::streamoff>(at));
      if (!in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(length))) {
        *error = fmt::format("{}: cannot be read at byte {}", path, at);
        return false;
      }
      at = SendBlock(block.data(), at, static_cast<uint32_t>(length), path);
    }
    // Tells the decoders that the trace ends, so that they can give out what they still hold.
    // Elements can reach the visitor during this call too, so stopped() has its final answer after
    // Run returns.
    if (!stopped_) ocsd_dt_process_data(tree_, OCSD_OP_EOT, 0, 0, nullptr, nullptr);
    return true;
  }

  bool stopped() const { return stopped_; }

 private:
  // Sends `length` bytes that start at buffer byte `at`; gives where the next
  // block starts: after what the decoder took, or after a fatal error at the
  // next frame.
  uint64_t SendBlock(const uint8_t* bytes, uint64_t at, uint32_t length, const std::string& path) {
    uint32_t used = 0;
    // Compared with the count after the call, this shows whether OnLog reported anything while the
    // block was being decoded.
    uint64_t logged = summary_->errors;
    ocsd_datapath_resp_t response =
        ocsd_dt_process_data(tree_, OCSD_OP_DATA, at, length, bytes, &used);
    // A wait response asks for a flush before more data may be sent. The visitor can end the
    // decode during a flush, so stopped_ is tested on each round.
    while (OCSD_DATA_RESP_IS_WAIT(response) && !stopped_) {
      response = ocsd_dt_process_data(tree_, OCSD_OP_FLUSH, 0, 0, nullptr, nullptr);
    }
    at += used;
    // OnElement also answers with a fatal response when the visitor wants no more; the test of
    // stopped_ keeps that from being reported as a decode error.
    if (OCSD_DATA_RESP_IS_FATAL(response) && !stopped_) {
      // The logger has said why, where it did; the restart is said once more.
      std::string restart =
          fmt::format("{}: the decoder stopped at byte {}{}; it goes on from the next frame", path,
                      at, summary_->errors > logged ? "" : " (" + LastError() + ")");
      // If the logger has already counted this error, the restart is added as a note so that one
      // failure does not count twice. Otherwise the restart message is itself the error, with the
      // text of LastError in it.
      if (summary_->errors > logged) {
        summary_->notes.push_back(restart);
      } else {
        NoteError(restart);
      }
      // The decoders must drop their state before data from a later position comes in, as the
      // bytes between are skipped.
      ocsd_dt_process_data(tree_, OCSD_OP_RESET, 0, 0, nullptr, nullptr);
      // Moves strictly forward, even from a frame boundary: 40 becomes 48, and 48 becomes 64.
      // Without that step a failure at the start of a frame would send the same frame again
      // without end. The result may pass `whole`, which ends the loop in Run.
      at = (at / kFrameBytes + 1) * kFrameBytes;
    }
    return at;
  }

  // What the library last said went wrong; the frame deformatter's faults
  // leave no error behind.
  static std::string LastError() {
    char text[256] = {};
    ocsd_trc_index_t index = 0;
    uint8_t id = 0;
    ocsd_err_t code = ocsd_get_last_err(&index, &id, text, sizeof text);
    if (code == OCSD_OK) return "frames it cannot read";
    if (text[0] != 0) return text;
    ocsd_err_str(code, text, sizeof text);
    return text;
  }

  // The count rises even when the message is dropped because the list is full.
  void NoteError(std::string message) {
    ++summary_->errors;
    if (summary_->error_messages.size() < kKeptPositions) {
      summary_->error_messages.push_back(std::move(message));
    }
  }

  // Called by the library during ocsd_dt_process_data or while the tree is set up, with the `this`
  // that Open registered. Line ends are cut off because WarnOfEtmSummary joins the messages into
  // one line.
  static void OnLog(const void* context, const char* text, int length) {
    auto* self = static_cast<BufferDecode*>(const_cast<void*>(context));
    std::string message(text, static_cast<size_t>(std::max(length, 0)));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
      message.pop_back();
    self->NoteError(std::move(message));
  }

  static ocsd_datapath_resp_t OnElement(const void* context, ocsd_trc_index_t index, uint8_t id,
                                        const ocsd_generic_trace_elem* element) {
    auto* self = static_cast<BufferDecode*>(const_cast<void*>(context));
    EtmElement e = Translate(*element);
    e.id = id;
    e.position = index;
    // Counted before the visitor sees it, so the element at which the visitor stops is part of the
    // summary.
    self->Count(e);
    if (!self->visit_(e)) {
      self->stopped_ = true;
      // The response by which a sink makes the library stop at once; stopped_ must be set first,
      // since SendBlock uses it to tell this from a real failure.
      return OCSD_RESP_FATAL_SYS_ERR;
    }
    return OCSD_RESP_CONT;
  }

  void Count(const EtmElement& e) {
    // Makes an entry for an ID at its first element of whatever kind. WarnOfEtmSummary depends on
    // this: an entry with no ranges means that the source was decoded but ran nothing.
    EtmSummary::PerId& per = summary_->by_id[e.id];
    if (e.kind == EtmKind::kRange) {
      ++per.ranges;
      per.instructions += e.instructions;
    } else if (e.kind == EtmKind::kException) {
      ++per.exceptions;
    } else if (e.kind == EtmKind::kNoAccess) {
      // Tests the count before the increment, so counts 0 to 7 keep their position and later ones
      // are only counted.
      if (per.no_access++ < kKeptPositions) per.no_access_positions.push_back(e.position);
    }
  }

  static EtmElement Translate(const ocsd_generic_trace_elem& g) {
    EtmElement e;
    // Taken before the switch because a cycle count can come with elements of several kinds, not
    // just with OCSD_GEN_TRC_ELEM_CYCLE_COUNT.
    if (g.has_cc) e.cycles = g.cycle_count;
    switch (g.elem_type) {
      case OCSD_GEN_TRC_ELEM_INSTR_RANGE:
        e.kind = EtmKind::kRange;
        e.start = g.st_addr;
        // The first address after the range, so a range of two A64 instructions at 0x1000 ends at
        // 0x1008.
        e.end = g.en_addr;
        e.instructions = g.num_instr_range;
        e.isa = IsaName(g.isa);
        e.last = InstructionClass(g.last_i_type, g.last_i_subtype);
        // Tells whether the last instruction took effect; for a conditional branch, whether it was
        // taken.
        e.executed = g.last_instr_exec;
        break;
      case OCSD_GEN_TRC_ELEM_EXCEPTION:
        e.kind = EtmKind::kException;
        e.value = g.exception_number;
        // For an exception the library puts the return address in en_addr, which has meaning just
        // when this flag is set; otherwise e.address stays empty.
        if (g.excep_ret_addr) e.address = g.en_addr;
        break;
      case OCSD_GEN_TRC_ELEM_EXCEPTION_RET:
        e.kind = EtmKind::kExceptionReturn;
        break;
      case OCSD_GEN_TRC_ELEM_TRACE_ON:
        e.kind = EtmKind::kTraceOn;
        e.name = g.trace_on_reason == TRACE_ON_OVERFLOW   ? "overflow"
                 : g.trace_on_reason == TRACE_ON_EX_DEBUG ? "debug"
                                                          : "start";
        break;
      case OCSD_GEN_TRC_ELEM_NO_SYNC:
        e.kind = EtmKind::kNoSync;
        break;
      case OCSD_GEN_TRC_ELEM_EO_TRACE:
        e.kind = EtmKind::kEndOfTrace;
        break;
      case OCSD_GEN_TRC_ELEM_PE_CONTEXT:
        e.kind = EtmKind::kContext;
        e.isa = IsaName(g.isa);
        // The level, context ID and VMID each have a validity flag, and a field whose flag is
        // clear keeps its default, so the printer can leave it out.
        if (g.context.el_valid) e.exception_level = g.context.exception_level;
        e.secure = g.context.security_level == ocsd_sec_secure;
        e.aarch64 = g.context.bits64;
        if (g.context.ctxt_id_valid) e.context_id = g.context.context_id;
        if (g.context.vmid_valid) e.vmid = g.context.vmid;
        break;
      case OCSD_GEN_TRC_ELEM_TIMESTAMP:
        e.kind = EtmKind::kTimestamp;
        e.value = g.timestamp;
        break;
      case OCSD_GEN_TRC_ELEM_CYCLE_COUNT:
        e.kind = EtmKind::kCycleCount;
        break;
      case OCSD_GEN_TRC_ELEM_EVENT:
        e.kind = EtmKind::kEvent;
        e.value = g.trace_event.ev_number;
        break;
      case OCSD_GEN_TRC_ELEM_ADDR_NACC:
        e.kind = EtmKind::kNoAccess;
        e.start = g.st_addr;
        break;
      case OCSD_GEN_TRC_ELEM_ADDR_UNKNOWN:
        e.kind = EtmKind::kUnknownAddress;
        break;
      default:
        e.kind = EtmKind::kOther;
        e.name = fmt::format("element-{}", static_cast<int>(g.elem_type));
        break;
    }
    return e;
  }

  const EtmVisitor& visit_;
  EtmSummary* summary_;
  dcd_tree_handle_t tree_ = nullptr;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> memory_;
  bool stopped_ = false;
};

// DecodeSnapshot uses this to choose buffers and DecodeBuffer to choose sources. Both must apply
// the same test, or a buffer could be opened with no decoder in its tree.
bool Decodable(const TraceSource& source, std::optional<uint8_t> only) {
  return source.protocol != TraceProtocol::kUnsupported && (!only || source.trace_id == *only);
}

bool DecodeBuffer(const Snapshot& snapshot, const TraceBufferFile& buffer,
                  std::optional<uint8_t> only, const EtmVisitor& visit, EtmSummary* summary,
                  bool* stopped, std::string* error) {
  BufferDecode decode(visit, summary);
  if (!decode.Open(buffer, error)) return false;
  for (const TraceSource& source : snapshot.sources) {
    if (source.buffer == buffer.name && Decodable(source, only) &&
        !decode.AddSource(source, error)) {
      return false;
    }
  }
  // Has to follow the loop above: a decoder created after this call would have no element sink.
  decode.Connect();
  for (const MemoryImage& image : snapshot.memory)
    if (!decode.AddMemory(image, error)) return false;
  // Opened at its end so that tellg gives the size; Run seeks to each block itself.
  std::ifstream in(buffer.path, std::ios::binary | std::ios::ate);
  if (!in) {
    *error = fmt::format("{}: cannot be read", buffer.path);
    return false;
  }
  uint64_t size = static_cast<uint64_t>(in.tellg()), whole = size;
  // A buffer of 1000 bytes is decoded up to 992, and the note names the other 8. A "source_data"
  // buffer has no frames, so all its bytes are sent.
  if (buffer.format != "source_data" && whole % kFrameBytes != 0) {
    whole -= whole % kFrameBytes;
    summary->notes.push_back(
        fmt::format("{}: its {} bytes end {} bytes into a frame (the buffer was cut short); those "
                    "bytes are not decoded",
                    buffer.path, size, size - whole));
  }
  bool ran = decode.Run(in, whole, buffer.path, error);
  *stopped = decode.stopped();
  return ran;
}

}  // namespace

bool EtmDecodingAvailable() {
  return true;
}

// Gives false for a failure to set up or read. Decode errors inside the trace go into the summary
// and leave the result true.
bool DecodeSnapshot(const Snapshot& snapshot, std::optional<uint8_t> only, const EtmVisitor& visit,
                    EtmSummary* summary, std::string* error) {
  if (only && !HasTraceId(snapshot, *only, error)) return false;
  for (const TraceBufferFile& buffer : snapshot.buffers) {
    bool any = std::any_of(
        snapshot.sources.begin(), snapshot.sources.end(),
        [&](const TraceSource& s) { return s.buffer == buffer.name && Decodable(s, only); });
    // A buffer without a source to decode is not opened, so its file need not be readable.
    if (!any) continue;
    bool stopped = false;
    if (!DecodeBuffer(snapshot, buffer, only, visit, summary, &stopped, error)) return false;
    // A stop asked for by the visitor ends the whole decode, not just this buffer, and counts as
    // success.
    if (stopped) break;
  }
  return true;
}

}  // namespace qv::cli
