#include "report/rankings.h"

#include <algorithm>
#include <utility>

namespace kelmar::report {

namespace {

std::size_t TreeSize(std::size_t n) {
  std::size_t size = 1;
  while (size < n) size *= 2;
  return size;
}

// A sequence of entry numbers as an implicit treap (ordered by position,
// balanced by random priorities), for splitting and joining in O(log n).
class EntrySequence {
 public:
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);

  explicit EntrySequence(std::size_t n)
      : left_(n, kNone), right_(n, kNone), size_(n, 1), priority_(n) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;  // fixed: runs repeat
    for (std::uint32_t& p : priority_) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      p = static_cast<std::uint32_t>(state >> 32);
    }
  }

  std::size_t Size(std::uint32_t root) const {
    return root == kNone ? 0 : size_[root];
  }

  // The sequence `a` followed by `b`.
  std::uint32_t Join(std::uint32_t a, std::uint32_t b) {
    if (a == kNone) return b;
    if (b == kNone) return a;
    if (priority_[a] > priority_[b]) {
      right_[a] = Join(right_[a], b);
      Pull(a);
      return a;
    }
    left_[b] = Join(a, left_[b]);
    Pull(b);
    return b;
  }

  // Splits off the first `count` entries into *front, the rest into *back.
  void Split(std::uint32_t root, std::size_t count, std::uint32_t* front,
             std::uint32_t* back) {
    if (root == kNone) {
      *front = *back = kNone;
      return;
    }
    if (Size(left_[root]) >= count) {
      Split(left_[root], count, front, &left_[root]);
      *back = root;
    } else {
      Split(right_[root], count - Size(left_[root]) - 1, &right_[root], back);
      *front = root;
    }
    Pull(root);
  }

  // Moves the first `count` entries to the end.
  std::uint32_t Rotate(std::uint32_t root, std::size_t count) {
    std::uint32_t front = kNone;
    std::uint32_t back = kNone;
    Split(root, count, &front, &back);
    return Join(back, front);
  }

  void AppendInOrder(std::uint32_t root, std::vector<std::uint32_t>& out) {
    std::vector<std::uint32_t> stack;
    for (std::uint32_t node = root; node != kNone || !stack.empty();) {
      if (node != kNone) {
        stack.push_back(node);
        node = left_[node];
        continue;
      }
      node = stack.back();
      stack.pop_back();
      out.push_back(node);
      node = right_[node];
    }
  }

 private:
  void Pull(std::uint32_t node) {
    // The tree holds fewer entries than kNone, so a size fits its 32 bits.
    size_[node] =
        static_cast<std::uint32_t>(1 + Size(left_[node]) + Size(right_[node]));
  }

  std::vector<std::uint32_t> left_;
  std::vector<std::uint32_t> right_;
  std::vector<std::uint32_t> size_;
  std::vector<std::uint32_t> priority_;
};

// Counts of entries by group number, for "how many of groups 0..g-1".
class GroupCounter {
 public:
  explicit GroupCounter(std::size_t groups) : tree_(groups + 1, 0) {}
  void Add(std::size_t group) {
    for (std::size_t k = group + 1; k < tree_.size(); k += k & (~k + 1)) {
      ++tree_[k];
    }
  }
  std::uint64_t Below(std::size_t group) const {
    std::uint64_t sum = 0;
    for (std::size_t k = group; k > 0; k -= k & (~k + 1)) sum += tree_[k];
    return sum;
  }

 private:
  std::vector<std::uint64_t> tree_;
};

// A tree over the positions not yet placed, answering "the last position
// with the greatest key".
class LastMaxFinder {
 public:
  explicit LastMaxFinder(const std::vector<double>& keys)
      : size_(TreeSize(keys.size())), tree_(2 * size_) {
    for (std::size_t p = 0; p < keys.size(); ++p) {
      tree_[size_ + p] = Node{keys[p], static_cast<std::uint32_t>(p), true};
    }
    for (std::size_t node = size_ - 1; node >= 1; --node) Pull(node);
  }

  // REQUIRES: at least one position is live.
  std::uint32_t LastMax() const { return tree_[1].position; }

  void Set(std::size_t position, double key) {
    tree_[size_ + position].key = key;
    Update(position);
  }
  void Retire(std::size_t position) {
    tree_[size_ + position].live = false;
    Update(position);
  }

 private:
  struct Node {
    double key = 0;
    std::uint32_t position = 0;
    bool live = false;
  };

  void Update(std::size_t position) {
    for (std::size_t node = (size_ + position) >> 1; node >= 1; node >>= 1) {
      Pull(node);
    }
  }
  // The right child holds later positions: it wins ties.
  void Pull(std::size_t node) {
    const Node& left = tree_[2 * node];
    const Node& right = tree_[2 * node + 1];
    if (!right.live) {
      tree_[node] = left;
    } else if (!left.live) {
      tree_[node] = right;
    } else {
      tree_[node] = left.key <= right.key ? right : left;
    }
  }

  std::size_t size_;
  std::vector<Node> tree_;
};

std::vector<std::uint32_t> Identity(std::size_t n) {
  std::vector<std::uint32_t> order(n);
  for (std::size_t p = 0; p < n; ++p) order[p] = static_cast<std::uint32_t>(p);
  return order;
}

std::vector<RankKey> KeysOf(const std::vector<UserRec>& users,
                            RankKey (*keyOf)(const UserRec&)) {
  std::vector<RankKey> keys;
  keys.reserve(users.size());
  for (const UserRec& user : users) keys.push_back(keyOf(user));
  return keys;
}

std::int64_t Length(const std::string& text) {
  return static_cast<std::int64_t>(text.size());
}

}  // namespace

// Pass i of the exchange sort puts at i the first (by position) of the
// greatest remaining entries, so the result lists the keys in descending
// order; what needs working out is the order within each group of equal
// keys. Take the group of key v and, in table order, the entries with a key
// of v or above. Looking only at these, every pass before the group's turn
// removes the first entry greater than v, and when the sequence begins with
// a run of the group's entries, the first of that run moves behind the run
// (it travels along the pass's record chain to the slot of that greater
// entry); entries below v never change the relative order of these. So with
// the group's entries taken in table order, each tagged with the number t
// of greater entries before it: the group's order starts empty, is rotated
// by one for every greater entry removed while it is not empty, and gets
// each entry appended when t greater entries have been removed. Once all m
// greater entries are gone the group is listed in that order. Rotations
// between two appends and after the last are done at once, so the whole
// sort costs O(n log n).
std::vector<std::uint32_t> ExchangeSortOrder(const std::vector<RankKey>& keys) {
  const std::size_t n = keys.size();
  std::vector<std::uint32_t> order = Identity(n);
  if (n < 2) return order;

  // Group numbers: 0 for the greatest key.
  std::vector<std::uint32_t> byKey = Identity(n);
  std::stable_sort(
      byKey.begin(), byKey.end(),
      [&keys](std::uint32_t a, std::uint32_t b) { return keys[b] < keys[a]; });
  std::vector<std::uint32_t> group(n);
  std::vector<std::uint64_t> greater;  // entries of the groups before
  for (std::size_t p = 0; p < n; ++p) {
    if (p == 0 || keys[byKey[p]] < keys[byKey[p - 1]]) greater.push_back(p);
    group[byKey[p]] = static_cast<std::uint32_t>(greater.size() - 1);
  }
  const std::size_t groups = greater.size();

  EntrySequence sequence(n);
  std::vector<std::uint32_t> root(groups, EntrySequence::kNone);
  std::vector<std::uint64_t> lastRemoved(groups, 0);
  GroupCounter seen(groups);
  for (std::uint32_t e = 0; e < n; ++e) {
    const std::uint32_t g = group[e];
    const std::uint64_t removed = seen.Below(g);  // greater entries before e
    const std::size_t size = sequence.Size(root[g]);
    if (size > 1) {
      root[g] = sequence.Rotate(
          root[g], static_cast<std::size_t>((removed - lastRemoved[g]) % size));
    }
    root[g] = sequence.Join(root[g], e);
    lastRemoved[g] = removed;
    seen.Add(g);
  }
  order.clear();
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t size = sequence.Size(root[g]);
    if (size > 1) {
      root[g] = sequence.Rotate(
          root[g],
          static_cast<std::size_t>((greater[g] - lastRemoved[g]) % size));
    }
    sequence.AppendInOrder(root[g], order);
  }
  return order;
}

std::vector<std::uint32_t> SelectionSortOrder(const std::vector<double>& keys) {
  const std::size_t n = keys.size();
  std::vector<std::uint32_t> order = Identity(n);
  if (n < 2) return order;
  LastMaxFinder finder(keys);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t best = finder.LastMax();
    if (best != i) {
      std::swap(order[i], order[best]);
      finder.Set(best, keys[order[best]]);
    }
    finder.Retire(i);
  }
  return order;
}

void ComputeQuoteRatios(std::vector<UserRec>& users) {
  for (UserRec& user : users) {
    if (user.lines == 0) continue;
    const double lineShare =
        static_cast<double>(user.quotedLines) / static_cast<double>(user.lines);
    // A counted line has at least 2 characters, so bytes is never 0 here.
    const double byteShare = user.bytes == 0
                                 ? 0.0
                                 : static_cast<double>(user.quotedBytes) /
                                       static_cast<double>(user.bytes);
    user.quoteRatio = (lineShare + byteShare) / 2;
  }
}

std::size_t RankQuoters(std::vector<UserRec>& users) {
  std::vector<double> keys;
  keys.reserve(users.size());
  for (const UserRec& user : users) keys.push_back(user.quoteRatio);
  ApplyOrder(users, SelectionSortOrder(keys));
  for (std::size_t p = users.size(); p > 0; --p) {
    if (users[p - 1].lines > 0 && users[p - 1].quoteRatio > 0) return p;
  }
  return 0;
}

std::size_t RankWriters(std::vector<UserRec>& users) {
  ApplyOrder(users, ExchangeSortOrder(KeysOf(users, [](const UserRec& u) {
               return RankKey{u.written, static_cast<std::int64_t>(u.bytes)};
             })));
  std::size_t shown = 0;
  while (shown < users.size() && users[shown].written > 0) ++shown;
  return shown;
}

std::size_t RankReceivers(std::vector<UserRec>& users) {
  ApplyOrder(users, ExchangeSortOrder(KeysOf(users, [](const UserRec& u) {
               return RankKey{u.received, 0};
             })));
  std::size_t shown = 0;
  while (shown < users.size() && users[shown].received > 0) ++shown;
  return shown;
}

std::size_t RankSubjects(std::vector<SubjectRec>& subjects) {
  std::vector<RankKey> keys;
  keys.reserve(subjects.size());
  for (const SubjectRec& s : subjects) {
    keys.push_back(RankKey{s.count, Length(s.text)});  // longer first
  }
  ApplyOrder(subjects, ExchangeSortOrder(keys));
  return subjects.size();
}

void RankTearlines(std::vector<TearlineRec>& tearlines) {
  std::vector<RankKey> keys;
  keys.reserve(tearlines.size());
  for (const TearlineRec& t : tearlines) {
    keys.push_back(RankKey{t.count, -Length(t.text)});  // shorter first
  }
  ApplyOrder(tearlines, ExchangeSortOrder(keys));
}

std::size_t ApplyListLimit(std::size_t n, std::int32_t listLimit) {
  if (listLimit > 0 && n > static_cast<std::size_t>(listLimit)) {
    return static_cast<std::size_t>(listLimit);
  }
  return n;
}

}  // namespace kelmar::report
