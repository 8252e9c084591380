// Ports and register nodes: addresses, lengths, byte order, sign, bit fields and the register cache.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "value_nodes.h"

namespace platform::genapi::detail {

// A Port node: forwards to the connected IPort, or to attached chunk or event data.
class PortNode : public Node, public virtual IPort {
 public:
  using Node::Node;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIPort; }
  void Read(void* buffer, int64_t address, int64_t length) override;
  void Write(const void* buffer, int64_t address, int64_t length) override;
  EAccessMode BaseAccess() const override;

  // These two do the transfer for Read and Write and for registers. They expect the map's lock to
  // be held already.
  void ReadPort(void* buffer, int64_t address, int64_t length);
  void WritePort(const void* buffer, int64_t address, int64_t length);
  // Stores a plain pointer without taking ownership, so the IPort must outlive its use here. Null
  // disconnects the port.
  void Connect(IPort* port) { m_port = port; }
  bool IsChunkPort() const { return m_hasChunkId; }
  uint64_t ChunkId() const { return m_chunkId; }
  bool SwapsEndianess() const { return m_swap; }
  // Chunk and event data: the bytes stay the caller's while attached.
  void AttachData(uint8_t* data, size_t length) { m_data = data; m_dataLength = length; m_attached = true; }
  // Has to be called before the caller frees or moves the attached bytes, since m_data points
  // straight into them.
  void DetachData() { m_data = nullptr; m_dataLength = 0; m_attached = false; }
  bool Attached() const { return m_attached; }
  bool IsEventPort() const { return !m_eventId.empty(); }

 protected:
  bool ParseElement(const Element& e) override;

 private:
  IPort* m_port = nullptr;
  // A separate flag, because an id of 0 could not be told apart from no ChunkID element.
  bool m_hasChunkId = false;
  uint64_t m_chunkId = 0;
  bool m_swap = false;
  // Kept apart from m_data so that attaching is a state of its own, independent of the pointer's
  // value.
  bool m_attached = false;
  uint8_t* m_data = nullptr;
  size_t m_dataLength = 0;
};

// Cached register bytes; StructReg entries share one.
struct RegisterCache {
  // Holds the complete register as it came from the port, before any byte order is applied.
  std::vector<uint8_t> bytes;
  // The address the bytes were read from or written to. ReadBytes compares it with the current
  // address before it reuses them.
  int64_t address = 0;
  bool valid = false;
};

// Base of the register nodes: works out address and length from operands, moves raw bytes through
// the port and keeps the cache. Derived classes only interpret the bytes, and go through ReadBytes
// and WriteBytes so that caching and change notices stay in one place.
class RegisterCore : public Node {
 public:
  using Node::Node;
  void Resolve() override;
  EAccessMode BaseAccess() const override;
  bool CacheValid() const override;
  // With a shared cache, this invalidates the bytes for every register that shares it.
  void DropCache() override { m_cache->valid = false; }
  int64_t Address();
  int64_t Length();
  void ReadBytes(uint8_t* out, int64_t length, bool ignoreCache);
  void WriteBytes(const uint8_t* data, int64_t length);
  // Replaces the register's own cache. The pointer must not be null, since it is dereferenced
  // without a check.
  void ShareCache(std::shared_ptr<RegisterCache> cache) { m_cache = std::move(cache); }
  bool IsLittleEndian() const;

 protected:
  bool ParseElement(const Element& e) override;
  void Operands(std::vector<Operand*>& out) override;
  void ExtraChildren(std::vector<Node*>& out) const override;
  bool ParseRegisterElement(const Element& e);

  std::vector<Operand> m_addresses;
  // Formula nodes owned by the map, not by this register.
  std::vector<Node*> m_inlineAddresses;
  // One address term, index times offset; both factors may be references to other nodes.
  struct Indexed {
    Operand index;
    Operand offset;
  };
  std::vector<Indexed> m_indexes;
  Operand m_length;
  EAccessMode m_accessMode = RO;
  Operand m_port;
  // The same node as m_port, cast to its type by Resolve; null until then.
  PortNode* m_portNode = nullptr;
  EEndianess m_endianess = platform::genapi::LittleEndian;
  ESign m_sign = Unsigned;
  std::shared_ptr<RegisterCache> m_cache = std::make_shared<RegisterCache>();
};

// Treats the register as one integer of 1 to 8 bytes, with the sign and byte order given in its
// description.
class IntRegCore : public RegisterCore {
 public:
  using RegisterCore::RegisterCore;
  int64_t ReadInt(bool ignoreCache) override;
  void WriteInt(int64_t v, bool verify) override;
  int64_t MinInt() override;
  int64_t MaxInt() override;

 protected:
  // Register value as an unsigned word of the register's length, and back.
  uint64_t ReadWord(bool ignoreCache, int& bytes);
  // Writes the lowest bytes of word; bytes must be between 1 and 8 and match the register's length
  // to replace it entirely.
  void WriteWord(uint64_t word, int bytes);
};
using IntRegNode = IntegerFace<IntRegCore>;

// An integer held in a bit range of a register. Reads shift and mask the word; writes merge the
// new bits into the current word, so they include a read unless the cache is valid.
class MaskedIntRegCore : public IntRegCore {
 public:
  using IntRegCore::IntRegCore;
  void Resolve() override;
  int64_t ReadInt(bool ignoreCache) override;
  void WriteInt(int64_t v, bool verify) override;
  int64_t MinInt() override;
  int64_t MaxInt() override;

 protected:
  bool ParseElement(const Element& e) override;

 private:
  // Bit positions counted from the least significant bit of the register value.
  int Low();
  // Number of bits in the field. Call Low first, as it is the one that rejects reversed or
  // oversized ranges.
  int Width();
  // -1 means that the element was not given. After Resolve, m_lsb and m_msb are both set and at
  // most 63.
  int64_t m_lsb = -1, m_msb = -1, m_bit = -1;
};
using MaskedIntRegNode = IntegerFace<MaskedIntRegCore>;

// An IEEE float or double, chosen by a register length of 4 or 8; reads and writes throw for any
// other length. Integer access goes through the floating-point value.
class FloatRegCore : public RegisterCore {
 public:
  using RegisterCore::RegisterCore;
  bool NumericIsInt() const override { return false; }
  int64_t ReadInt(bool ignoreCache) override { return DoubleToInt64(ReadFloat(ignoreCache)); }
  double ReadFloat(bool ignoreCache) override;
  void WriteFloat(double v, bool verify) override;
  // Integers beyond 2^53 in magnitude may be rounded by the conversion to double.
  void WriteInt(int64_t v, bool verify) override { WriteFloat(static_cast<double>(v), verify); }
  // A 4-byte register holds no more than a float does.
  double MinFloat() override { return Length() == 4 ? -FLT_MAX : -DBL_MAX; }
  double MaxFloat() override { return Length() == 4 ? FLT_MAX : DBL_MAX; }
};
using FloatRegNode = FloatFace<FloatRegCore>;

// Text in a fixed-length register, padded with zeros on writing and cut at the first zero on
// reading.
class StringRegNode : public RegisterCore, public virtual IString {
 public:
  using RegisterCore::RegisterCore;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }
  INode* GetNode() override { return this; }
  void SetValue(const gcstring& value, bool verify = true) override;
  gcstring GetValue(bool verify = false, bool ignoreCache = false) override;
  int64_t GetMaxLength() override;
  gcstring ToString(bool verify = false, bool ignoreCache = false) override { return GetValue(verify, ignoreCache); }
  void FromString(const gcstring& text, bool verify = true) override { SetValue(text, verify); }
  bool IsValueCacheValid() const override;
};

// Gives access to the raw bytes, with hexadecimal text as the string form.
class RegisterNode : public RegisterCore, public virtual IRegister {
 public:
  using RegisterCore::RegisterCore;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIRegister; }
  INode* GetNode() override { return this; }
  void Set(const uint8_t* buffer, int64_t length, bool verify = true) override;
  void Get(uint8_t* buffer, int64_t length, bool verify = false, bool ignoreCache = false) override;
  int64_t GetLength() override;
  int64_t GetAddress() override;
  gcstring ToString(bool verify = false, bool ignoreCache = false) override;
  void FromString(const gcstring& text, bool verify = true) override;
  bool IsValueCacheValid() const override;
};

}  // namespace platform::genapi::detail
