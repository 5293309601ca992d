#include "util/KRankSelect.h"

#include "util/KParallelBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

// Named, not anonymous: the helpers keep their own names when sources are built together.
namespace KRankSelectImpl {

const int kDigitBits = 11;
const size_t kBuckets = size_t(1) << kDigitBits;
// Each chunk counts into four histograms taken in turn, so that a run of values in the same
// bucket does not wait on one counter.
const size_t kLanes = 4;
const size_t kMinimumPerChunk = size_t(1) << 16;

// Chunks a pass over n items is cut into: at least kMinimumPerChunk items each, a few per core,
// none of 2^31 items or more (32-bit counters).
size_t chunksFor(size_t n)
{
    const size_t cores = size_t(KParallelBlocks::threadCount());
    const size_t chunks = std::max<size_t>(1, std::min(cores * 4, n / kMinimumPerChunk));
    return std::max(chunks, (n >> 31) + 1);
}

template <typename T>
using KeyOf = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

// An unsigned key in the order of the values: negative numbers below positive ones, both
// zeros alike, every NaN above +infinity. Written without branches on the value.
template <typename T>
inline KeyOf<T> keyOf(T v)
{
    using Key = KeyOf<T>;
    constexpr Key sign = Key(1) << (sizeof(Key) * 8 - 1);
    constexpr Key infinity = std::is_same<T, float>::value ? Key(0x7f800000u) : Key(0x7ff0000000000000ull);
    Key bits;
    std::memcpy(&bits, &v, sizeof bits);
    const Key magnitude = bits & ~sign;
    bits = magnitude == 0 ? 0 : bits;
    const Key key = (bits & sign) ? ~bits : (bits | sign);
    return magnitude > infinity ? ~Key(0) : key;
}

template <typename T>
double valueOf(KeyOf<T> key)
{
    using Key = KeyOf<T>;
    constexpr Key sign = Key(1) << (sizeof(Key) * 8 - 1);
    if (key == ~Key(0))
        return std::numeric_limits<double>::quiet_NaN();
    const Key bits = (key & sign) ? (key & ~sign) : ~key;
    T v;
    std::memcpy(&v, &bits, sizeof v);
    return double(v);
}

template <typename Key>
struct KeyIdentity {
    Key operator()(Key k) const { return k; }
};

template <typename T>
struct ValueKey {
    KeyOf<T> operator()(T v) const { return keyOf(v); }
};

// One selection over n items whose keys toKey gives: the key's high `known` bits are
// `prefix`; the items without that prefix are not counted.
template <typename Key, typename Item, typename ToKey>
struct Selection {
    const Item* items;
    size_t n;
    ToKey toKey;
    size_t chunks;
    std::vector<std::uint32_t> counts; // per chunk and lane, kBuckets each

    Selection(const Item* items_, size_t n_) : items(items_), n(n_), toKey{}
    {
        chunks = chunksFor(n);
        counts.resize(chunks * kLanes * kBuckets);
    }

    size_t begin(size_t c) const { return n * c / chunks; }

    template <typename Body>
    void forChunks(const Body& body) const
    {
        KParallelBlocks::run(int(chunks), 1, 0, [&](int first, int end) {
            for (int c = first; c < end; ++c)
                body(size_t(c), begin(size_t(c)), begin(size_t(c) + 1));
        });
    }

    // Counts the next digit (digitBits bits, shift below) of the keys with the prefix.
    void count(Key prefix, int known, int digitBits, int shift)
    {
        const Key digitMask = (Key(1) << digitBits) - 1;
        const int highShift = shift + digitBits;
        std::fill(counts.begin(), counts.end(), 0u);
        forChunks([&](size_t c, size_t first, size_t end) {
            std::uint32_t* h = counts.data() + c * kLanes * kBuckets;
            size_t j = first;
            if (known == 0) {
                for (; j + kLanes <= end; j += kLanes)
                    for (size_t l = 0; l < kLanes; ++l)
                        ++h[l * kBuckets + size_t(toKey(items[j + l]) >> shift)];
                for (; j < end; ++j)
                    ++h[size_t(toKey(items[j]) >> shift)];
                return;
            }
            // Every key adds to its digit's counter, 1 with the prefix and 0 without: no
            // branch to mispredict when about half the keys have it.
            for (; j + kLanes <= end; j += kLanes)
                for (size_t l = 0; l < kLanes; ++l) {
                    const Key key = toKey(items[j + l]);
                    h[l * kBuckets + size_t((key >> shift) & digitMask)] += (key >> highShift) == prefix;
                }
            for (; j < end; ++j) {
                const Key key = toKey(items[j]);
                h[size_t((key >> shift) & digitMask)] += (key >> highShift) == prefix;
            }
        });
    }

    size_t countInChunk(size_t c, size_t bucket) const
    {
        size_t s = 0;
        for (size_t l = 0; l < kLanes; ++l)
            s += counts[(c * kLanes + l) * kBuckets + bucket];
        return s;
    }

    // The bucket that holds the item of the rank (lowered to its rank in the bucket) and the
    // number of items in it.
    size_t findBucket(size_t& rank, size_t& inBucket) const
    {
        std::vector<std::uint64_t> total(kBuckets, 0);
        for (size_t h = 0; h < chunks * kLanes; ++h)
            for (size_t b = 0; b < kBuckets; ++b)
                total[b] += counts[h * kBuckets + b];
        size_t bucket = 0;
        while (rank >= total[bucket]) {
            rank -= total[bucket];
            ++bucket;
        }
        inBucket = size_t(total[bucket]);
        return bucket;
    }

    // Copies the keys with the (longer) prefix, which the last count put in `bucket`, into
    // out: each chunk at the place its count gives, so no two threads write the same place.
    void gather(Key prefix, int known, size_t bucket, std::vector<Key>& out) const
    {
        std::vector<size_t> at(chunks + 1, 0);
        for (size_t c = 0; c < chunks; ++c)
            at[c + 1] = at[c] + countInChunk(c, bucket);
        out.resize(at[chunks]);
        const int shift = int(sizeof(Key) * 8) - known;
        forChunks([&](size_t c, size_t first, size_t end) {
            Key* o = out.data() + at[c];
            for (size_t j = first; j < end; ++j) {
                const Key key = toKey(items[j]);
                if ((key >> shift) == prefix)
                    *o++ = key;
            }
        });
    }
};

template <typename Key, typename Item, typename ToKey>
Key selectKey(const Item* items, size_t n, size_t rank, Key prefix, int known)
{
    const int keyBits = int(sizeof(Key) * 8);
    Selection<Key, Item, ToKey> selection(items, n);
    while (known < keyBits) {
        const int digitBits = std::min(kDigitBits, keyBits - known);
        const int shift = keyBits - known - digitBits;
        selection.count(prefix, known, digitBits, shift);
        size_t inBucket = 0;
        const size_t bucket = selection.findBucket(rank, inBucket);
        prefix = (prefix << digitBits) | Key(bucket);
        known += digitBits;
        // Once the bucket holds a small share of the items, the next passes read only its
        // keys, gathered once.
        if (known < keyBits && inBucket <= n / 16) {
            std::vector<Key> keys;
            selection.gather(prefix, known, bucket, keys);
            return selectKey<Key, Key, KeyIdentity<Key>>(keys.data(), keys.size(), rank, prefix, known);
        }
    }
    return prefix;
}

template <typename T>
double selectRank(const T* values, size_t n, size_t rank)
{
    if (n == 0 || rank >= n)
        return std::numeric_limits<double>::quiet_NaN();
    using Key = KeyOf<T>;
    return valueOf<T>(selectKey<Key, T, ValueKey<T>>(values, n, rank, Key(0), 0));
}

} // namespace KRankSelectImpl

size_t KRankSelect::workingBytes(size_t n, size_t valueBytes)
{
    using namespace KRankSelectImpl;
    const size_t keyBytes = valueBytes <= 4 ? sizeof(std::uint32_t) : sizeof(std::uint64_t);
    // Each pass keeps its counters (and, while it finds its bucket, their totals and the
    // chunks' places) while the passes it hands on to run: a pass that narrows the values down
    // to a sixteenth or fewer gathers their keys for the next.
    size_t total = 0;
    for (size_t m = n; m > 0; m /= 16) {
        const size_t chunks = chunksFor(m);
        total += chunks * kLanes * kBuckets * sizeof(std::uint32_t) + kBuckets * sizeof(std::uint64_t)
                 + (chunks + 1) * sizeof(size_t) + (m / 16) * keyBytes;
    }
    return total;
}

double KRankSelect::select(const float* values, size_t n, size_t rank)
{
    return KRankSelectImpl::selectRank(values, n, rank);
}

double KRankSelect::select(const double* values, size_t n, size_t rank)
{
    return KRankSelectImpl::selectRank(values, n, rank);
}
