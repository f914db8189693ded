/*
 * A model of the POSIX hand-over (platform/hand_over_posix.cpp) for the model checker SPIN:
 * writers that leave their lines in slots of the mutex file, the owner that appends them with its
 * own in one write, the append record, the places of unsettled appends and their repair, and
 * processes killed at any step. Each step names the function of the code it stands for.
 * scripts/model checks it (every interleaving, every kill point) and checks that each fault
 * below, put back, gives a counterexample of the property it breaks.
 *
 * The world of the model:
 * - Three writer processes (pids 1 to 3; WRITER4: a fourth, pid 4, on a/x.log) and two slots
 *   (ONESLOT: one), so that slots run out. Pid 1 writes LINES1 lines (a slot is used again by the
 *   same process id), pid 2 one, pid 3 LINES3. Pids 1, 3 (and 4) live in pid namespace 1, pid 2
 *   in namespace 2. Each writer has a life token (a locked byte of the mutex file, released by
 *   the kernel with its process): a sweeper of any namespace judges a slot by it. NOLIFE: locks
 *   refused, no token: a writer of the other namespace cannot be judged (kill(pid, 0) answers
 *   ESRCH across namespaces), and its slot is never taken.
 * - Pids 1, 2 (and 4) log to a/x.log (file F0). Pid 3 opens its target when it starts: a/x.log
 *   while it is there; or a file made anew (F1), at a/x.log once F0 is removed, or as b/x.log.
 *   The environment may remove a/x.log at any time, and (RM_F1) F1 too; once nobody has a file
 *   open, its inode number is free, and F1 gets it (ext4 does that at once), with another birth.
 * - The environment (init) may kill up to MAXKILLS writers, each at any step of its call:
 *   between any two steps of Writer, and inside its write (its first parts whole, then maybe
 *   the first byte of the next: a torn append).
 * - Outside changes (OUTSIDE of them, to the file at a/x.log): a whole line of a writer of
 *   another layout, which uses the mutex alone (it takes the mutex, appends without a record and
 *   releases without waking anyone), or an emptying without the mutex (copytruncate,
 *   truncate -s 0). Neither comes while an append to that file is unsettled: nothing at all could
 *   then tell a torn piece from the outside's bytes.
 * - CUTFAILS cuts (ftruncate) fail; LIMITS times the size check finds the owner's file over its
 *   limit and empties it (LimitSize).
 * - A slot's use count runs modulo USES (the code: 30 bits), so that it wraps in the model.
 *
 * What it abstracts:
 * - A file is its identity (device, inode, birth) and its bytes, piece by piece: a line whole
 *   (two bytes), the first byte of a line (a torn piece), another layout's line. Sizes, the
 *   record's `before` and the cuts are in those bytes, so that a cut at the wrong place shows.
 *   What an emptying took away counts as written (arch[]).
 * - Spinning, sleeping on the futex and the nap are one blocking wait for the slot's word to
 *   change or the mutex to look free: a look at any moment, which covers every moment a nap can
 *   end. NAP (the liveness run): a waiter looks only after a wake-up by a release of this layout,
 *   or when its nap ends, taken as a time-out (SPIN's timeout: only when nothing else can move);
 *   a dead owner and another layout's writer wake nobody. How sleepers are woken is a model of
 *   its own (hand_over_wake.pml).
 * - SweepDue ("once a second") is a free choice; GatherLines and lastServed (timing) are left
 *   out: the owner takes the ready bits as they are when it looks. StampCarried is a free choice
 *   for a line of the owner's file (a line of another second, or made after the owner's reading,
 *   is left to its writer).
 * - A slot claim is one compare-and-swap of the word as it is (the code loads the word first, and
 *   a word that moved in between makes the swap fail: the claim then tries the next slot). A
 *   sweep is one step.
 * - Process ids are not reused. Paths in the record are absolute (RecordNewFile); "the next
 *   owner cannot find the file" comes from a removed file (the code: also a rename, or a path
 *   longer than the record keeps).
 * - A write that fails (a full disk) is not modelled: the code then drops a carried line, as its
 *   writer's own write would have been dropped, and tells it handed over. MeasureEnd (lseek)
 *   never fails here (the code then writes the line without a record).
 * - FollowPath (once a second: a free choice here) switches the writer's file to the one at its
 *   path, or makes one anew (F1, once) when there is none. The repairs at Open are left out.
 *
 * Invariants: (a) a line told "handed over", or written by its writer as owner, is whole in its
 * own file (or in what was emptied out of it), exactly once (at each return, at each write, at
 * the end); (b) no line goes into another file (at each write); (c) no torn append survives the
 * next owner of that file: an owner never appends behind a torn piece, unless it has just given
 * up a place of that file whose cut failed again (AppendOwned: nothing else can be done with a
 * file that refuses to be cut); (d) every living writer's call returns: no deadlock, and the LTL
 * formula `returns` (under weak fairness); (e) a cut takes away only the append it settles,
 * never a line of another writer reported written; a place is always there to park in.
 *
 * The old code, put back (-D), must fail:
 *   FAULT_STALE_END    `before` is the end the record kept after the last append to the file
 *                      (r.end), not measured: a line of another layout (or an emptying) since
 *                      then, and the next torn append is judged against the wrong size.
 *   FAULT_CUT_MARKS    a cut that fails takes the append for whole (marks its lines done): the
 *                      torn piece stays, and the next line is glued to it.
 *   FAULT_GIVEUP_RESENDS  a given-up append's carried lines whole in the file are not marked
 *                      done (they go out again: a line twice)
 *   FAULT_NO_SEAL      a given-up torn piece gets no line end (the next line is glued to it)
 *   FAULT_SWITCH       AppendOwned does not settle its own file's unsettled work first: a writer
 *                      that switched files between its repair and its append (FollowPath)
 *                      appends behind the torn piece of a place whose cut failed.
 *   FAULT_NS           (NOLIFE) the sweep judges a writer of another pid namespace gone
 *                      (kill(pid, 0) says ESRCH there): a live writer's slot is freed after its
 *                      line was written, and it writes the line again.
 *   FAULT_NO_BIRTH     a file is known by device and inode alone: a dead writer's line goes into
 *                      a later file that was given the same inode number.
 *   FAULT_DONE_UNFOUND the repair takes an append whose file it cannot find for whole and marks
 *                      its lines done: a writer is told "handed over" while its line is not in
 *                      the file, and a torn piece stays.
 *   USES=1             no use count: the repair of an owner killed after marking its lines done
 *                      takes a new line in the same slot of the same process for written.
 *   FAULT_STALE_NS     (NOLIFE) a freed slot keeps its last writer's life token and pid namespace
 *                      in its head. A slot claimed, and not yet filled, by a writer of another
 *                      namespace is judged by them, taken for gone and freed (FreeSlotsOfTheGone):
 *                      two writers then fill one slot, and one line is written twice while
 *                      another, told "handed over", is never written. No kill needed; LINES1 = 3
 *                      and LINES3 = 2.
 *   FAULT_PARKED_WORDS the carried words of an unsettled append are compared whenever it is
 *                      settled, however often their slots were used meanwhile (no StillCarried):
 *                      once a slot's use count has come round (here USES = 2; in the code after
 *                      2^30 uses), a writer's new line in it is marked done unwritten.
 *
 * Plausible mistakes in the code, put back (-D):
 *   FAULT_NS_AFTER     FreeSlot clears the head's life token and namespace after it releases the
 *                      word (a step of its own), not before: a writer of the other namespace that
 *                      claims the slot in between is judged by the namespace of the writer before
 *                      it, freed while it fills the slot, and two writers fill one slot. Needs a
 *                      fourth writer and one slot (ONESLOT, WRITER4, NOLIFE, LINES3 = 2).
 *   FAULT_DONE_FIRST   MarkDone stores DONE before it clears the ready bits: a writer that frees
 *                      its slot and claims it again at once loses its new ready bit. No line is
 *                      lost (the safe run with it shows so): a ready bit only tells owners where
 *                      to look; a line without one is not carried, and its writer, waiting, takes
 *                      the mutex and appends it itself.
 *   FAULT_PLACES_CARRIED the slots of a place's batch are not kept out of AppendJoined's carrying.
 *                      No line is lost (the safe run with it shows so): a line is carried only
 *                      into its own file, and an owner settles (or gives up) every place of that
 *                      file before it carries anything (AppendOwned, (c)1).
 *
 * Other switches: MAXKILLS, LINES1, LINES3, CUTFAILS, OUTSIDE, LIMITS, RM_F1, WRITER4, ONESLOT,
 * NOLIFE, NAP (the bounds and the world); NO_STAMPS (every line of the owner's file can be
 * stamped).
 */

#ifndef USES
#define USES 2          /* the slot's use count runs modulo this: it wraps within the model */
#endif
#ifndef MAXKILLS
#define MAXKILLS 2
#endif
#ifndef CUTFAILS
#define CUTFAILS 0      /* cuts (ftruncate) that fail */
#endif
#ifndef SEALFAILS
#define SEALFAILS 0     /* line ends that cannot be written after a failed cut (SealTornEnd) */
#endif
#ifndef OUTSIDE
#define OUTSIDE 0       /* changes from outside: another layout's line, an emptying */
#endif
#ifndef LIMITS
#define LIMITS 0        /* the size check empties the owner's file (LimitSize) */
#endif
#ifndef LINES1
#define LINES1 2        /* lines of pid 1 */
#endif
#ifndef LINES3
#define LINES3 1        /* lines of pid 3 (pid 2 writes one) */
#endif
#ifdef WRITER4
#define NW 4            /* writer processes: pids 1 to 4 */
#define LINES4 1
#else
#define NW 3            /* writer processes: pids 1, 2, 3 */
#define LINES4 0
#endif
#ifdef ONESLOT
#define NS 1            /* slots */
#define NP 2            /* places: one more than slots, as in the code (kSlots + 1) */
#define ALLSLOTS 1
#else
#define NS 2
#define NP 3
#define ALLSLOTS 3
#endif
#define NL (LINES1 + 1 + LINES3 + LINES4)   /* lines, numbered pid by pid: at most 8 */

/* SlotState */
#define FREE 0
#define CLAIMED 1
#define READY 2
#define DONE 3

/* Files, and paths */
#define F0 0            /* a/x.log, there from the start */
#define F1 1            /* made later: a/x.log again (by pid 3, or by a writer following its
                           path), or b/x.log (pid 3) */
#define NOFILE 2
#define PA 0            /* the path a/x.log */
#define PB 1            /* the path b/x.log */

/* A file's bytes, piece by piece: a line whole (2 bytes: code = line + 1), or its first byte
   (a torn piece: TORN set); OUTL: a whole line of another layout's writer. */
#define MAXP 8
#define TORN 16
#define OUTL 15
#define SEALED 32        /* a torn piece given a line end (GiveUp): a line of no one */
#define PLEN(c) (((c) & TORN) -> 1 : 2)
#define TAILTORN(x) (np[x] > 0 && (seq[(x) * MAXP + np[x] - 1] & TORN))

/* SettleAppend's outcomes */
#define S_NONE 0
#define S_UNTOUCHED 1
#define S_CUT 2
#define S_CUTFAILED 3
#define S_WHOLE 4

#define LBIT(l) (1 << (l))

/* The robust mutex: a dead owner leaves it to the next locker (EOWNERDEAD). */
byte mutex;                   /* the owner's pid, 0 when free */
#define MUTEX_FREE (mutex == 0 || dead[mutex])

bit dead[NW + 1];
bit fin[NW + 1];
bit killreq[NW + 1];
byte wns[NW + 1];             /* each process's pid namespace */
byte kills;
byte cutfails;
byte sealfails;
byte outs;
byte limits;

/* Slots: the state word (pid, use count, state), the head (the writer's file, its life token,
   its pid namespace) and the line. */
byte s_pid[NS];
byte s_use[NS];
byte s_st[NS];
byte s_file[NS];
byte s_life[NS];              /* the pid whose life token it is, 0 none */
byte s_ns[NS];
byte s_line[NS];
byte ready;                   /* HandOver::ready */

/* AppendRecord: appending, the file (device, inode, birth, absolute path), batch, before,
   length; SharedBlock::carried. rec_end: the size the old code kept (FAULT_STALE_END). */
bit rec_app;
byte rec_f = NOFILE;
byte rec_batch;
byte rec_before;
byte rec_len;
byte rec_end = 255;
byte c_pid[NS];
byte c_use[NS];

/* Places (unsettled appends), and Places::carried (a slot is in one batch at most) */
bit pl_act[NP];
bit pl_cf[NP];
byte pl_f[NP];
byte pl_before[NP];
byte pl_len[NP];
byte pl_batch[NP];
byte pl_ord[NP];
byte pnext;
byte pc_pid[NS];
byte pc_use[NS];

/* Files: identity, path, how many processes have it open, its pieces and size, the lines whole
   in it (whole[]) or in what was emptied out of it (arch[]: a copy, or the size limit) */
byte inode[3];
byte birth[3];
byte path[3];
byte at[2];                   /* the file at each path, NOFILE when none */
byte hold[3];
bit made1;                    /* F1 made */
bit opened3;                  /* pid 3 opened its target */
byte seq[3 * MAXP];
byte np[3];
byte size[3];
byte whole[3];
byte arch[3];
byte linefile[NL];            /* the file each line went to (its slot's, or its own append's) */
bit told[NL];                 /* the writer's call returned: handed over, or written as owner */

/* FileIdentity::SameFileAs: device, inode and birth. */
#define SAME(a, b) (inode[a] == inode[b] && birth[a] == birth[b])
#ifdef FAULT_NO_BIRTH
#define CARRYSAME(a, b) (inode[a] == inode[b])
#else
#define CARRYSAME(a, b) SAME(a, b)
#endif

/* WriterGone: by the life token when the slot has one (the byte's lock ends with its process,
   seen from any pid namespace); else only a writer of the sweeper's own pid namespace is judged:
   kill(pid, 0) says ESRCH for a dead process, and for one of another namespace. */
#define ESRCH(p) (dead[p] || wns[p] != myns)
#ifdef FAULT_NS
#define GONE(i) (s_pid[i] != 0 && (s_life[i] != 0 -> dead[s_life[i]] : ESRCH(s_pid[i])))
#else
#define GONE(i) (s_pid[i] != 0 && (s_life[i] != 0 -> dead[s_life[i]] : (s_ns[i] == myns && ESRCH(s_pid[i]))))
#endif
#ifdef NOLIFE
#define LIFE 0                /* OFD locks refused: no life token */
#else
#define LIFE me
#endif

/* FreeSlot: the word FREE with its use count moved on, its head's life token and pid namespace
   cleared first (FAULT_STALE_NS: never; FAULT_NS_AFTER: only after the word is released, a step
   of its own: see FREED). */
#if defined(FAULT_STALE_NS) || defined(FAULT_NS_AFTER)
#define FREESLOT(i, u) s_st[i] = FREE; s_pid[i] = 0; s_use[i] = ((u) + 1) % USES
#else
#define FREESLOT(i, u) s_life[i] = 0; s_ns[i] = 0; s_st[i] = FREE; s_pid[i] = 0; s_use[i] = ((u) + 1) % USES
#endif
#ifdef FAULT_NS_AFTER
#define FREED(i) clr = (i) + 1
#else
#define FREED(i) skip
#endif

#define SLOT(i, p, u, st) (s_pid[i] == (p) && s_use[i] == (u) && s_st[i] == (st))
#define CPID(pk, i) ((pk) -> pc_pid[i] : c_pid[i])
#define CUSE(pk, i) ((pk) -> pc_use[i] : c_use[i])
#define NBITS(b) (((b) & 1) + (((b) >> 1) & 1))
/* Every writer returned or died */
#ifdef WRITER4
#define ALLDONE ((fin[1] || dead[1]) && (fin[2] || dead[2]) && (fin[3] || dead[3]) && (fin[4] || dead[4]))
#else
#define ALLDONE ((fin[1] || dead[1]) && (fin[2] || dead[2]) && (fin[3] || dead[3]))
#endif

/* The parts of an owner's write: its own line, then the carried lines in slot order */
#define PART(j) ((j) == 0 -> line : (((j) == 1 && (batch & 1)) -> s_line[0] : s_line[1]))

/* WakeSleepers of a release of this layout (NAP: the waits are woken, or end by the nap) */
#ifdef NAP
bit woke[NW + 1];
#ifdef WRITER4
#define WAKE() woke[1] = 1; woke[2] = 1; woke[3] = 1; woke[4] = 1
#else
#define WAKE() woke[1] = 1; woke[2] = 1; woke[3] = 1
#endif
#else
#define WAKE() skip
#endif

/* A piece (code pv) at the end of file pf: an O_APPEND write. (a) a whole line once in its file.
   (No parameters: the assertion's text is then the same here as in spin's report.) */
inline Put() {
  assert(np[pf] < MAXP);
  if
  :: (pv & TORN) == 0 && pv != OUTL ->
     assert(((whole[pf] | arch[pf]) & LBIT(pv - 1)) == 0);   /* (a) a line written twice */
     whole[pf] = whole[pf] | LBIT(pv - 1)
  :: else
  fi;
  seq[pf * MAXP + np[pf]] = pv;
  np[pf]++;
  size[pf] = size[pf] + PLEN(pv);
  pf = 0;
  pv = 0
}

/* ftruncate(x, p): the pieces from p on are gone; a line across p keeps its first byte. */
inline Cut(x, p) {
  j = 0;
  pos = 0;
  do
  :: j < np[x] && pos + PLEN(seq[(x) * MAXP + j]) <= (p) -> pos = pos + PLEN(seq[(x) * MAXP + j]); j++
  :: else -> break
  od;
  k2 = j;
  do
  :: k2 < np[x] ->
     c2 = seq[(x) * MAXP + k2];
     assert(c2 != OUTL);   /* (e) a line of another writer, reported written, cut away */
     if
     :: (c2 & TORN) == 0 -> whole[x] = whole[x] & ~LBIT(c2 - 1)
     :: else
     fi;
     if
     :: k2 == j && (p) > pos -> seq[(x) * MAXP + k2] = (c2 | TORN)   /* its first byte stays */
     :: else -> seq[(x) * MAXP + k2] = 0
     fi;
     k2++
  :: else -> break
  od;
  np[x] = (((p) > pos) -> j + 1 : j);
  size[x] = p;
  j = 0; pos = 0; k2 = 0; c2 = 0
}

/* The file emptied (the size limit, a copy-and-truncate): its whole lines are in what was
   emptied out of it. */
inline Empty(x) {
  arch[x] = arch[x] | whole[x];
  whole[x] = 0;
  for (j : 0 .. MAXP - 1) { seq[(x) * MAXP + j] = 0 }
  j = 0;
  np[x] = 0;
  size[x] = 0
}

/* FreeSlotsOfTheGone(candidates), by the owner, inside an atomic step */
inline Sweep(cands) {
  for (i : 0 .. NS - 1) {
    if
    :: ((cands) & (1 << i)) && s_st[i] != FREE && GONE(i) ->
       if
       :: s_st[i] == READY -> ready = ready & ~(1 << i)
       :: else
       fi;
       s_life[i] = 0; s_ns[i] = 0;
       s_st[i] = FREE; s_pid[i] = 0; s_use[i] = (s_use[i] + 1) % USES   /* path: a slot of a writer gone freed */
    :: else
    fi
  }
  i = 0
}

/* StillCarried: the slots of bv that still hold the carried words (record: pkv 0; places: 1) */
inline StillCarried(bv, pkv) {
  for (i : 0 .. NS - 1) {
    if
    :: ((bv) & (1 << i)) && !SLOT(i, CPID(pkv, i), CUSE(pkv, i), READY) -> bv = (bv) & ~(1 << i)
    :: else
    fi
  }
  i = 0
}

/* MarkDone(b, carried): the slots still holding the carried words; ready bits first, then each
   word stored DONE (FAULT_DONE_FIRST: the other way round). */
inline MarkDone(bv, pkv) {
  atomic {
    held = 0;
    for (i : 0 .. NS - 1) {
      if
      :: ((bv) & (1 << i)) && SLOT(i, CPID(pkv, i), CUSE(pkv, i), READY) -> held = held | (1 << i)
      :: else
      fi
    }
    i = 0;
#ifndef FAULT_DONE_FIRST
    ready = ready & ~held;
#else
    g = held;
#endif
  }
  do
  :: atomic {
       held != 0 ->
       i = ((held & 1) -> 0 : 1);
       s_pid[i] = CPID(pkv, i);
       s_use[i] = CUSE(pkv, i);
       s_st[i] = DONE;
       held = held & ~(1 << i);
       i = 0
     }
  :: held == 0 -> break
  od;
#ifdef FAULT_DONE_FIRST
  atomic { ready = ready & ~g; g = 0 }
#endif
}

/* SettleAppend(file x, before, length; its carried slots bv, words pkv): by the size now.
   Inside the append: ftruncate back to before; a cut that fails gives the append up at once
   (GiveUp): its torn end gets a line end (SealTornEnd), the carried lines whole in the file are
   marked done, the others stay READY (as after a cut). Equal to before: untouched; else whole
   (the caller marks the lines done). FAULT_CUT_MARKS: a failed cut taken for whole (the old
   code); FAULT_GIVEUP_RESENDS: the whole lines not marked (sent out again); FAULT_NO_SEAL: no
   line end. */
inline Settle(x, bf, ln, bv, pkv) {
  if
  :: size[x] == (bf) -> settle = S_UNTOUCHED
  :: size[x] > (bf) && size[x] < (bf) + (ln) ->
     if
     :: cutfails < CUTFAILS ->
        cutfails++;   /* path: a cut that fails */
#ifdef FAULT_CUT_MARKS
        settle = S_WHOLE
#else
        if
        :: sealfails < SEALFAILS ->
           sealfails++; settle = S_CUTFAILED   /* path: the line end cannot be written either: to a place */
        :: true ->
#ifndef FAULT_NO_SEAL
        if
        :: TAILTORN(x) -> seq[(x) * MAXP + np[x] - 1] = SEALED; size[x] = size[x] + 1
        :: else
        fi;
#endif
#ifndef FAULT_GIVEUP_RESENDS
        for (i : 0 .. NS - 1) {
          if
          :: ((bv) & (1 << i)) && SLOT(i, CPID(pkv, i), CUSE(pkv, i), READY) &&
             (whole[x] & LBIT(s_line[i])) ->
             ready = ready & ~(1 << i); s_st[i] = DONE
          :: else
          fi
        }
        i = 0;
#endif
        settle = S_CUT
        fi
#endif
     :: true -> Cut(x, bf); settle = S_CUT
     fi
  :: else -> settle = S_WHOLE
  fi
}

/* UNSETTLED(x): an append to x that nobody settled yet (record open, or a place) */
#ifdef ONESLOT
#define PLACED(x) ((pl_act[0] && SAME(pl_f[0], x)) || (pl_act[1] && SAME(pl_f[1], x)))
#define ANYPLACE (pl_act[0] || pl_act[1])
#else
#define PLACED(x) ((pl_act[0] && SAME(pl_f[0], x)) || (pl_act[1] && SAME(pl_f[1], x)) || (pl_act[2] && SAME(pl_f[2], x)))
#define ANYPLACE (pl_act[0] || pl_act[1] || pl_act[2])
#endif
#define UNSETTLED(x) ((rec_app && SAME(rec_f, x)) || PLACED(x))

/* Park (R3): the record's append in a place: one parked already (a repairer killed after it
   parked) is not parked twice; else the first free place, else the oldest with no line, given
   up. One step: a place is written whole before it is marked active. */
inline Park(cf) {
  g = NP;
  for (j : 0 .. NP - 1) {
    if
    :: pl_act[j] && SAME(pl_f[j], rec_f) && pl_before[j] == rec_before && pl_len[j] == rec_len -> g = NP + 1
    :: else
    fi
  }
  if
  :: g == NP ->
     for (j : 0 .. NP - 1) {
       if
       :: g == NP && !pl_act[j] -> g = j
       :: else
       fi
     }
     if
     :: g == NP ->
        for (j : 0 .. NP - 1) {
          if
          :: pl_batch[j] == 0 && (g == NP || pl_ord[j] < pl_ord[g]) -> g = j
          :: else
          fi
        }
        assert(g < NP)   /* (e) no place to park in */
     :: else
     fi;
     pl_act[g] = 1;
     pl_cf[g] = cf;
     pl_f[g] = rec_f;
     pl_before[g] = rec_before;
     pl_len[g] = rec_len;
     pl_batch[g] = rec_batch;
     pl_ord[g] = pnext;
     pnext++;
     for (i : 0 .. NS - 1) {
       if
       :: rec_batch & (1 << i) -> pc_pid[i] = c_pid[i]; pc_use[i] = c_use[i]
       :: else
       fi
     }
     i = 0
  :: else
  fi;
  g = 0;
  j = 0
}

/* Repair(own): the owner's repair (RepairUnfinishedAppend, and SettleBeforeAppend's). own: the
   file of the caller's descriptor. */
inline Repair(own) {
  atomic {
    settle = S_NONE;
    if
    :: rec_app || ANYPLACE ->
       if
       :: rec_app ->
          /* R1: before this append may be placed, every batch keeps only the slots that still
             hold its carried words (batches keep disjoint slots) */
#ifndef FAULT_PARKED_WORDS
          for (j : 0 .. NP - 1) {
            if
            :: pl_act[j] -> StillCarried(pl_batch[j], 1)
            :: else
            fi
          }
          j = 0;
          StillCarried(rec_batch, 0);
#endif
          /* R2: FindAppendedFile: the recorded path, checked by identity, else own */
          gf = NOFILE;
          if
          :: at[path[rec_f]] != NOFILE && SAME(at[path[rec_f]], rec_f) -> gf = at[path[rec_f]]
          :: else ->
             if
             :: SAME(own, rec_f) ->
                gf = own   /* path: the recorded file through the owner's own descriptor */
             :: else
             fi
          fi;
          if
          :: gf != NOFILE -> Settle(gf, rec_before, rec_len, rec_batch, 0);
#ifdef FAULT_STALE_END
             rec_end = size[gf]   /* the old code: end := the size after the settling */
#endif
          :: else ->
#ifdef FAULT_DONE_UNFOUND
             settle = S_WHOLE
#else
             settle = S_CUTFAILED   /* not found: to a place */
#endif
          fi
       :: else
       fi
    :: else
    fi;
    pk = (PLACED(own) -> 0 : NP + 1)
  }
  if
  :: settle == S_WHOLE && rec_batch != 0 -> MarkDone(rec_batch, 0)
  :: else
  fi;
  if
  :: settle != S_NONE ->
     atomic {
       if
       :: settle == S_CUTFAILED ->
          Park(gf != NOFILE)   /* path: R3 an append to a place */
       :: else
       fi;
       /* CloseRecord */
       rec_batch = 0; rec_app = 0; settle = S_NONE; gf = 0;
       pk = (PLACED(own) -> 0 : NP + 1)
     }
  :: else
  fi;
  /* R4: the places of the owner's own file, settled through its descriptor, one by one */
  do
  :: pk == NP + 1 -> pk = 0; break   /* none */
  :: pk <= NP -> atomic {
       do
       :: pk < NP && !(pl_act[pk] && SAME(own, pl_f[pk])) -> pk++
       :: else -> break
       od;
       if
       :: pk < NP ->
          Settle(own, pl_before[pk], pl_len[pk], pl_batch[pk], 1)   /* path: R4 a place settled by an owner with its file open */
       :: else -> pk = 0; break
       fi
     }
     if
     :: settle == S_WHOLE && pl_batch[pk] != 0 -> MarkDone(pl_batch[pk], 1)
     :: else
     fi;
     atomic {
       if
       :: settle == S_CUTFAILED -> pl_cf[pk] = 1
       :: else -> pl_act[pk] = 0
       fi;
#ifdef FAULT_STALE_END
       rec_end = 255;
#endif
       settle = S_NONE;
       pk++
     }
  od
}

/* NamedMutexHandle::AppendOwned: the owner's own line, and the lines it carries */
inline AppendOwned() {
  gaveup = 0;
#ifndef FAULT_SWITCH
  /* (c)1: unsettled work of this very file first, through its descriptor (SettleBeforeAppend):
     the repair, then each place of it still there (its cut failed again) given up */
  if
  :: sba ->
     Repair(f);
     atomic {
       for (j : 0 .. NP - 1) {
         if
         :: pl_act[j] && SAME(pl_f[j], f) ->
            /* GiveUp: its torn end gets a line end (SealTornEnd: nothing is glued to it), and
               then the place's lines whole in the file are done (never sent out again); a line
               end that cannot be written either leaves the piece as it is, nothing marked */
            if
            :: TAILTORN(f) && sealfails < SEALFAILS -> sealfails++; gaveup = 1
            :: else
            fi;
            for (i : 0 .. NS - 1) {
              if
              :: !gaveup && (pl_batch[j] & (1 << i)) && SLOT(i, pc_pid[i], pc_use[i], READY) &&
                 (whole[f] & LBIT(s_line[i])) ->
#ifndef FAULT_GIVEUP_RESENDS
                 ready = ready & ~(1 << i); s_st[i] = DONE
#else
                 skip
#endif
              :: else
              fi
            }
            i = 0;
#ifndef FAULT_NO_SEAL
            if
            :: !gaveup && TAILTORN(f) -> seq[f * MAXP + np[f] - 1] = SEALED; size[f] = size[f] + 1
            :: else
            fi;
#endif
            pl_act[j] = 0   /* path: a place whose cut fails again given up */
         :: else
         fi
       }
       j = 0
     }
  :: else
  fi;
#endif
  atomic {
    /* before: MeasureEnd (lseek) under the mutex; FAULT_STALE_END: the end the record kept
       after the last append to this file (the old code) */
#ifdef FAULT_STALE_END
    before = ((rec_end != 255 && SAME(rec_f, f)) -> rec_end : size[f]);
#else
    before = size[f];
#endif
    /* RecordNewFile: the record names the owner's file */
    if
    :: !SAME(rec_f, f) -> rec_f = f; rec_end = 255
    :: else
    fi;
    /* AppendJoined: the ready bits, less the slots of the places' batches that still hold their
       lines (SlotsOfPlaces); each ready line of the same file for certain (and StampCarried) is
       carried, its word kept in carried */
    g = ready;
#ifndef FAULT_PLACES_CARRIED
    for (j : 0 .. NP - 1) {
      if
      :: pl_act[j] ->
         for (i : 0 .. NS - 1) {
           if
           :: (pl_batch[j] & (1 << i)) && SLOT(i, pc_pid[i], pc_use[i], READY) -> g = g & ~(1 << i)
           :: else
           fi
         }
      :: else
      fi
    }
    j = 0;
#endif
    batch = 0;
    held = 0;   /* the lines left behind (stale) */
    for (i : 0 .. NS - 1) {
      c_pid[i] = 0;
      c_use[i] = 0;
      if
      :: (g & (1 << i)) && s_st[i] == READY ->
         if
         :: CARRYSAME(s_file[i], f) ->
            batch = batch | (1 << i);
            c_pid[i] = s_pid[i];
            c_use[i] = s_use[i]
#ifndef NO_STAMPS
         :: CARRYSAME(s_file[i], f) ->
            held = held | (1 << i)   /* StampCarried: another second, or made after the reading */
#endif
         :: else -> held = held | (1 << i)   /* another file's line */
         fi
      :: else
      fi
    }
    g = 0;
    i = 0;
    /* AppendJoined: the writers of the lines left behind, when a sweep is due (SweepDue) */
    if
    :: held != 0 -> Sweep(held)
    :: skip
    fi;
    held = 0;
    /* RecordedAppend: batch, before, length; appending = 1 */
    rec_batch = batch;
    rec_before = before;
    rec_len = 2 * (1 + NBITS(batch));
    rec_app = 1;
    linefile[line] = f;
    inwrite = 1
  }
  atomic {
    /* RecordedAppend -> File::AppendParts: one writev, the own line first, then the others */
    assert(!TAILTORN(f) || gaveup);   /* (c) a torn append before the next owner's */
    assert(NBITS(batch) == 0 || !(batch & 1) || s_line[0] != line);
    assert(NBITS(batch) == 0 || !(batch & 2) || s_line[1] != line);
    assert(NS == 1 || batch != 3 || s_line[0] != s_line[1]);   /* (a) a line twice in one write */
    pf = f; pv = line + 1; Put();
    for (i : 0 .. NS - 1) {
      if
      :: batch & (1 << i) ->
         assert(linefile[s_line[i]] == f);   /* (b) a line in another file */
         pf = f; pv = s_line[i] + 1; Put()
      :: else
      fi
    }
    i = 0;
    rec_end = before + rec_len;
    inwrite = 0
  }
  if
  :: batch != 0 -> MarkDone(batch, 0)
  :: else
  fi;
  atomic { rec_app = 0; batch = 0; before = 0; gaveup = 0; sba = 0 }   /* CloseRecord */
}

/* FollowPath (once a second, free here): the writer's file is no longer at its path: the file
   at the path is opened instead, made anew when there is none (F1, once). Between the repair and
   the append. */
inline Follow() {
  if
  :: at[mypath] != f && at[mypath] != NOFILE ->
     hold[f]--; f = at[mypath]; hold[f]++   /* path: FollowPath opens the file now at the path */
  :: at[mypath] == NOFILE && !made1 && opened3 ->
     hold[f]--; MakeF1(mypath); f = F1   /* path: FollowPath makes the file anew */
  :: else
  fi
}

/* F1 made at path p (O_CREAT): ext4 gives it the inode number of a file that is gone (no link,
   nobody has it open), with another birth. */
inline MakeF1(p) {
  inode[F1] = ((at[PA] != F0 && at[PB] != F0 && hold[F0] == 0) -> inode[F0] : 2);
  birth[F1] = 2;
  path[F1] = p;
  at[p] = F1;
  hold[F1] = 1;
  made1 = 1
}

/* A writer process: LogTargetDefault::WriteEntryAs for each of its lines. */
proctype Writer(byte me; byte myns; byte first; byte n) {
  byte f = NOFILE;       /* its target's file */
  byte mypath = PA;
  byte k;
  byte line;
  byte mine = NS;        /* its slot */
  byte use;              /* the use count of its claimed word */
  byte i, j, k2, c2, pf, pv, pos, g, gf, held, settle, batch, before, pk, clr;
  bit inwrite, gaveup, sba;

  {
    atomic {
      /* LogTargetDefault::Open: pids 1, 2 (and 4) have a/x.log open; pid 3 opens its path now:
         a/x.log while it is there, or a file made anew at a/x.log or at b/x.log */
      if
      :: me != 3 -> f = F0
      :: me == 3 && at[PA] == F0 -> f = F0; hold[F0]++
      :: me == 3 && at[PA] == NOFILE && !made1 -> MakeF1(PA); f = F1
      :: me == 3 && at[PA] == F1 -> f = F1; hold[F1]++
      :: me == 3 && !made1 -> MakeF1(PB); f = F1; mypath = PB
      fi;
      opened3 = opened3 | (me == 3);
      line = first
    }
LOOP:
    do
    :: k < n ->
       atomic {
         /* WaitOrHandOver: pthread_mutex_trylock; the line is left only when the mutex is owned
            and the record names this very file */
         if
         :: MUTEX_FREE -> mutex = me; goto OWNER
         :: !MUTEX_FREE && rec_f != NOFILE && CARRYSAME(rec_f, f) -> skip
         :: else -> goto WAIT
         fi
       }
       atomic {
         /* WaitOrHandOver: claim a free slot (CAS FREE -> CLAIMED), from the thread's own on */
         for (i : 0 .. NS - 1) {
           if
           :: mine == NS && s_st[(me + i) % NS] == FREE ->
              mine = (me + i) % NS;
              s_st[mine] = CLAIMED;
              s_pid[mine] = me;
              use = s_use[mine]
           :: else
           fi
         }
         i = 0;
         if
         :: mine == NS -> goto NOSLOT
         :: else
         fi
       }
       atomic {
         /* WaitOrHandOver: the slot's head (life token and pid namespace first, the file's
            device, inode, birth) and line; then CAS CLAIMED -> READY, which fails when the slot
            was freed as if we were gone */
         s_life[mine] = LIFE;
         s_ns[mine] = myns;
         s_file[mine] = f;
         s_line[mine] = line;
         linefile[line] = f;
         if
         :: SLOT(mine, me, use, CLAIMED) -> s_st[mine] = READY
         :: else -> mine = NS; use = 0; goto WAIT   /* freed as if we were gone */
         fi
       }
       ready = ready | (1 << mine);   /* WaitOrHandOver: the ready bit */
       /* WaitOrHandOver's loop: the word as it looks now; the mutex taken when it looks free.
          With NAP, a look follows a wake-up by a release of this layout, or the nap, taken as a
          time-out (nothing else can move). */
WAITING:
#ifdef NAP
       if
       :: atomic { woke[me] -> woke[me] = 0 }
       :: timeout ->
          i = 0   /* path: the nap ends a wait nobody woke */
       fi;
#endif
       if
       :: atomic {
            SLOT(mine, me, use, DONE) ->
            /* WaitOrHandOver: done: CAS DONE -> FREE (use + 1); handed over: (a) */
            FREESLOT(mine, use);
            FREED(mine);
            mine = NS;
            use = 0;
            told[line] = 1;
            assert((whole[linefile[line]] | arch[linefile[line]]) & LBIT(line))   /* (a) handed over, not in its file */
          }
#ifdef FAULT_NS_AFTER
          atomic { s_life[clr - 1] = 0; s_ns[clr - 1] = 0; clr = 0 }
#endif
          atomic { k++; line = first + k; goto LOOP }
       :: atomic {
            !SLOT(mine, me, use, DONE) && !SLOT(mine, me, use, READY) ->
            mine = NS; use = 0; goto WAIT   /* freed by someone who took us for gone */
          }
       :: atomic { MUTEX_FREE -> mutex = me; goto TAKEN }
#ifdef NAP
       :: else -> goto WAITING
#endif
       fi;
TAKEN:
       /* WaitOrHandOver: the mutex taken while waiting: RepairUnfinishedAppend(&file) */
       Repair(f);
       atomic {
         if
         :: SLOT(mine, me, use, DONE) ->
            /* WaitOrHandOver: done after all: CAS DONE -> FREE; Release; handed over: (a) */
            FREESLOT(mine, use);
            mine = NS;
            use = 0;
            mutex = 0;
            WAKE();
            told[line] = 1;
            assert((whole[linefile[line]] | arch[linefile[line]]) & LBIT(line));   /* (a) handed over, not in its file */
            k++;
            line = first + k;
            goto LOOP
         :: else ->
            /* WaitOrHandOver: not appended: the ready bit cleared, the slot taken back (CAS
               READY -> FREE); the caller goes on as owner */
            ready = ready & ~(1 << mine);
            if
            :: SLOT(mine, me, use, READY) -> FREESLOT(mine, use)
            :: else
            fi;
            mine = NS;
            use = 0;
            goto OWNER
         fi
       }
NOSLOT:
       atomic {
         /* WaitOrHandOver: every slot taken: Wait; then, when due, FreeSlotsOfTheGone as owner */
         MUTEX_FREE -> mutex = me;
         if
         :: skip
         :: Sweep(ALLSLOTS)
         fi;
         goto OWNER
       }
WAIT:
       atomic { MUTEX_FREE -> mutex = me }   /* Wait: pthread_mutex_lock (EOWNERDEAD too) */
OWNER:
       Repair(f);   /* WriteEntryAs: RepairUnfinishedAppend(&file_) */
       /* WriteEntryAs: CheckSizeOnEntry (LimitSize: the file over its limit is emptied), then
          FollowPath: the file may change between the repair and the append */
       atomic {
         if
         :: limits < LIMITS && at[mypath] == f ->
            limits++; Empty(f);   /* path: LimitSize empties the owner's file */
#ifdef FAULT_STALE_END
            rec_end = 255   /* ForgetAppendedSize */
#endif
         :: true
         fi;
         Follow();
         sba = (rec_app || PLACED(f))   /* AppendOwned: unsettled work of this file? */
       }
       AppendOwned();   /* WriteEntryAs -> WriteLine -> AppendOwned */
       atomic {
         /* Release: pthread_mutex_unlock, WakeSleepers; WriteEntryAs returns: (a) */
         mutex = 0;
         WAKE();
         told[line] = 1;
         assert((whole[f] | arch[f]) & LBIT(line));   /* (a) written, not in its file */
         k++;
         line = first + k
       }
    :: else -> break
    od;
    atomic { fin[me] = 1; hold[f]--; k = 0; line = 0 }   /* the process ends: its files closed */
  } unless {
    atomic {
      killreq[me] ->
      /* SIGKILL. Inside a write, a piece of it may be in the file: whole parts first, then
         maybe the first byte of the next. */
      if
      :: inwrite ->
         j = 0;
         do
         :: j < NBITS(batch) -> pf = f; pv = PART(j) + 1; Put(); j++
         :: break
         od;
         if
         :: pf = f; pv = (PART(j) + 1) | TORN; Put()
         :: skip
         fi
      :: else
      fi;
      /* the kernel closes its files; a mutex it owns goes to the next locker (EOWNERDEAD) */
      dead[me] = 1;
      if
      :: f != NOFILE -> hold[f]--
      :: else
      fi
    }
  }
}

/* The environment: it starts the writers; kills up to MAXKILLS of them, each at any point of its
   run; removes a/x.log or the file F1 (rm), at any time or never; and, OUTSIDE times, changes
   the file at a/x.log from outside: a line of another layout's writer (which takes the mutex and
   gives it back without waking anyone), or an emptying without the mutex (copytruncate,
   truncate -s 0); neither while an append to that file is unsettled (nothing could tell a torn
   piece from the outside's bytes then). When every writer returned or died, (a): each line told
   written is whole in its own file. */
init {
  byte i, j, pf, pv;
  atomic {
    inode[F0] = 1; birth[F0] = 1; path[F0] = PA;
    at[PA] = F0; at[PB] = NOFILE;
    hold[F0] = 2;                 /* pids 1 and 2 */
    for (i : 0 .. NL - 1) { linefile[i] = NOFILE }
    i = 0;
    wns[1] = 1; wns[2] = 2; wns[3] = 1;   /* pid namespaces 1 and 2 */
    run Writer(1, 1, 0, LINES1);
    run Writer(2, 2, LINES1, 1);
    run Writer(3, 1, LINES1 + 1, LINES3);
#ifdef WRITER4
    wns[4] = 1; hold[F0] = 3;
    run Writer(4, 1, LINES1 + 1 + LINES3, 1)
#endif
  }
  do
  :: atomic { kills < MAXKILLS && !dead[1] && !fin[1] && !killreq[1] -> killreq[1] = 1; kills++ }
  :: atomic { kills < MAXKILLS && !dead[2] && !fin[2] && !killreq[2] -> killreq[2] = 1; kills++ }
  :: atomic { kills < MAXKILLS && !dead[3] && !fin[3] && !killreq[3] -> killreq[3] = 1; kills++ }
#ifdef WRITER4
  :: atomic { kills < MAXKILLS && !dead[4] && !fin[4] && !killreq[4] -> killreq[4] = 1; kills++ }
#endif
  :: atomic { at[PA] == F0 -> at[PA] = NOFILE }
#ifdef RM_F1
  :: atomic {
       made1 && at[path[F1]] == F1 ->
       at[path[F1]] = NOFILE   /* path: the second file removed */
     }
#endif
  :: atomic {
       outs < OUTSIDE && MUTEX_FREE && at[PA] != NOFILE && !UNSETTLED(at[PA]) &&
       !TAILTORN(at[PA]) ->
       outs++; pf = at[PA]; pv = OUTL; Put()   /* path: another layout's line */
     }
  :: atomic {
       outs < OUTSIDE && at[PA] != NOFILE && !UNSETTLED(at[PA]) ->
       outs++; Empty(at[PA])   /* path: the file emptied from outside */
     }
  :: break   /* no more: weak fairness never forces a kill */
  od;
  atomic {
    ALLDONE ->
    for (i : 0 .. NL - 1) {
      assert(!told[i] || ((whole[linefile[i]] | arch[linefile[i]]) & LBIT(i)))   /* (a) not in its file at the end */
    }
  }
}

/* (d) every writer's call returns, unless it is killed (checked under weak fairness) */
ltl returns { <> ALLDONE }
