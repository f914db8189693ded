/*
 * A model of the POSIX hand-over (platform/hand_over_posix.cpp) for the model checker SPIN:
 * writers that leave their lines in slots of the mutex file, the owner that appends them with its
 * own in one write, the append record and its repair, and processes killed at any step. Each
 * step names the function of the code it stands for. scripts/model checks it (every
 * interleaving, every kill point) and checks that each fault below, put back, is caught.
 *
 * The world of the model:
 * - Three writer processes (pids 1 to 3) and two slots, so that slots run out. Pid 1 writes
 *   LINES1 lines (a slot is used again by the same process id), pid 2 one, pid 3 LINES3. Pids 1
 *   and 3 live in pid namespace 1, pid 2 in namespace 2: neither side can judge whether a
 *   writer of the other is alive (kill(pid, 0) answers ESRCH across namespaces).
 * - Pids 1 and 2 log to a/x.log (file F0). Pid 3 opens its target when it starts: a/x.log (F0)
 *   while it is there; or a file made anew (F1), at a/x.log once F0 is removed, or as b/x.log.
 *   The environment may remove a/x.log at any time; once nobody has it open, its inode number
 *   is free, and F1 gets it (ext4 does that at once), with another birth.
 * - The environment (init) may kill up to MAXKILLS writers, each at any step of its call:
 *   between any two steps of Writer, and inside its write (a torn append, its first parts whole).
 * - A slot's use count runs modulo USES (the code: 30 bits), so that it wraps in the model.
 *
 * What it abstracts:
 * - A file is its identity (device, inode, birth), the set of lines in it whole, and whether it
 *   ends inside an append (a torn piece). The size against the record's before and length is
 *   wst[]: W_NONE (the append never reached the file), W_TORN, W_WHOLE. That is exact because
 *   nothing appends to a file between a recorded append and its settling: every owner repairs
 *   before it appends, and an owner that has the recorded (or parked) file open settles it.
 * - Spinning, sleeping on the futex and the nap are one blocking wait for the slot's word to
 *   change or the mutex to look free (the nap bounds the time; the model has no time).
 * - SweepDue ("once a second") is a free choice; GatherLines and lastServed (timing) are left
 *   out: the owner takes the ready bits as they are when it looks. StampCarried is a free choice
 *   for a line of the owner's file (a line built in another second is left to its writer).
 * - How sleepers are woken is a model of its own (hand_over_wake.pml). Release wakes; it does not
 *   sweep. A sweep is one step; the code looks at one slot after another, each on its own.
 * - A slot claim is one compare-and-swap of the word as it is (the code loads the word first, and
 *   a word that moved in between makes the swap fail: the claim then tries the next slot).
 * - WaitOrHandOver's try-lock and its look at the record are one step; when it takes the mutex
 *   back while waiting, its caller's second RepairUnfinishedAppend (which finds nothing more to
 *   do) is left out.
 * - Process ids are not reused. Paths in the record are absolute (RecordNewFile); "the next
 *   owner cannot find the file" comes from a removed file (the code: also a rename, or a path
 *   longer than the record keeps).
 * - A write that fails (a full disk) is not modelled: the code then drops a carried line, as its
 *   writer's own write would have been dropped, and tells it handed over.
 * - A writer keeps the file it opened: FollowPath, the size check (LimitSize) and the repairs
 *   at Open, which take the mutex without appending, are left out.
 *
 * Invariants: (a) a line told "handed over", or written by its writer as owner, is whole in its
 * own file, exactly once (checked at each return, at each write, and at the end); (b) no line
 * goes into another file (at each write); (c) no torn append survives the next owner of that
 * file: an owner never appends after a torn piece; (d) every living writer's call returns: no
 * deadlock, and the LTL formula `returns` (under weak fairness).
 *
 * Two rules the model found missing in the code, now in platform/hand_over_posix.cpp (FreeSlot,
 * StillCarried); each switch below puts the fault back, and the checker gives a counterexample:
 *   FAULT_STALE_NS     a freed slot keeps its last writer's pid namespace in its head. A slot
 *                      claimed, and not yet filled, by a writer of another namespace is judged
 *                      by that stale namespace, taken for gone and freed under it
 *                      (FreeSlotsOfTheGone): two writers then fill one slot, and one line is
 *                      written twice while another, told "handed over", is never written. The
 *                      model clears the namespace before the word of a freed slot is released
 *                      (FREESLOT). No kill needed; LINES1 = 3 and LINES3 = 2.
 *   FAULT_PARKED_WORDS the carried words of an append left unsettled (parked, or in a record left
 *                      open) are compared whenever it is settled, however often their slots
 *                      were used meanwhile: once a slot's use count has come round (here
 *                      USES = 2; in the code after 2^30 uses), a writer's new line in it is
 *                      marked done unwritten (SettleParked). The model keeps in a pending batch
 *                      only the slots that still hold the carried words: RepairAppend drops the
 *                      others, FreeSlotsOfTheGone drops the ready slots it frees. One kill;
 *                      LINES1 = 3 and LINES3 = 2.

 * Faults the code was mended of (-D), each put back, must fail too:
 *   FAULT_NS           the sweep judges a writer of another pid namespace gone (kill(pid, 0)
 *                      says ESRCH there): a live writer's slot is freed after its line was
 *                      written, and it writes the line again.
 *   FAULT_NO_BIRTH     a file is known by device and inode alone: a dead writer's line goes into
 *                      a later file that was given the same inode number.
 *   FAULT_DONE_UNFOUND the repair takes an append whose file it cannot find for whole and marks
 *                      its lines done: a writer is told "handed over" while its line is not in
 *                      the file, and a torn piece stays.
 *   USES=1             no use count: the repair of an owner killed after marking its lines done
 *                      takes a new line in the same slot of the same process for written.
 *
 * Other switches: MAXKILLS, LINES1, LINES3 (the bounds); NO_STAMPS (every line of the owner's
 * file can be stamped).
 */

#ifndef USES
#define USES 2          /* the slot's use count runs modulo this: it wraps within the model */
#endif
#ifndef MAXKILLS
#define MAXKILLS 2
#endif

#ifndef LINES1
#define LINES1 2        /* lines of pid 1 */
#endif
#ifndef LINES3
#define LINES3 1        /* lines of pid 3 (pid 2 writes one) */
#endif
#define NW 3            /* writer processes: pids 1, 2, 3 */
#define NS 2            /* slots */
#define NL (LINES1 + 1 + LINES3)   /* lines, numbered pid by pid: at most 8 */
#define ALLSLOTS 3

/* SlotState */
#define FREE 0
#define CLAIMED 1
#define READY 2
#define DONE 3

/* Files, and paths */
#define F0 0            /* a/x.log, there from the start */
#define F1 1            /* made later by pid 3: a/x.log again, or b/x.log */
#define NOFILE 2
#define PA 0            /* the path a/x.log */
#define PB 1            /* the path b/x.log */

/* The recorded append against the file: its size, against before and before + length */
#define W_NONE 0
#define W_TORN 1
#define W_WHOLE 2

#define LBIT(l) (1 << (l))

/* The robust mutex: a dead owner leaves it to the next locker (EOWNERDEAD). */
byte mutex;                   /* the owner's pid, 0 when free */
#define MUTEX_FREE (mutex == 0 || dead[mutex])

bit dead[NW + 1];
bit fin[NW + 1];
bit killreq[NW + 1];
byte wns[NW + 1];             /* each process's pid namespace */
byte kills;

/* Slots: the state word (pid, use count, state), the head (the writer's file, its pid
   namespace) and the line. */
byte s_pid[NS];
byte s_use[NS];
byte s_st[NS];
byte s_file[NS];
byte s_ns[NS];
byte s_line[NS];
byte ready;                   /* HandOver::ready */

/* AppendRecord: appending, the file (device, inode, birth, absolute path), batch; and
   SharedBlock::carried (the words of the carried slots). */
bit rec_app;
byte rec_f = NOFILE;
byte rec_batch;
byte c_pid[NS];
byte c_use[NS];

/* ParkedAppend */
bit p_act;
byte p_f = NOFILE;
byte p_batch;
byte p_pid[NS];
byte p_use[NS];

/* Files: identity, path, how many processes have it open, the lines whole in it, the lines of
   its last append (what a cut takes back), a torn piece at its end, and the recorded append. */
byte inode[3];
byte birth[3];
byte path[3];
byte at[2];                   /* the file at each path, NOFILE when none */
byte hold[3];
byte content[3];
byte lastapp[3];
bit tail[3];
byte wst[3];
byte linefile[NL];            /* the file each line's writer opened */
bit told[NL];                 /* the writer's call returned: handed over, or written as owner */

/* FileIdentity::SameFileAs: device, inode and birth. */
#define SAME(a, b) (inode[a] == inode[b] && birth[a] == birth[b])
#ifdef FAULT_NO_BIRTH
#define CARRYSAME(a, b) (inode[a] == inode[b])
#else
#define CARRYSAME(a, b) SAME(a, b)
#endif

/* WriterGone: only a writer of the sweeper's own pid namespace (as the slot's head says) is
   judged; kill(pid, 0) says ESRCH for a dead process, and for one of another namespace. */
#define ESRCH(p) (dead[p] || wns[p] != myns)
#ifdef FAULT_NS
#define GONE(i) (s_pid[i] != 0 && ESRCH(s_pid[i]))
#else
#define GONE(i) (s_pid[i] != 0 && s_ns[i] == myns && ESRCH(s_pid[i]))
#endif

/* A slot freed: the word FREE with its use count moved on (SlotWord(word + kUseStep, kSlotFree,
   0)), its head's pid namespace cleared first, so that a slot claimed again is never judged by
   the namespace of the writer before (FreeSlot; FAULT_STALE_NS puts the old code back). */
#ifdef FAULT_STALE_NS
#define FREESLOT(i, u) s_st[i] = FREE; s_pid[i] = 0; s_use[i] = ((u) + 1) % USES
#else
#define FREESLOT(i, u) s_ns[i] = 0; s_st[i] = FREE; s_pid[i] = 0; s_use[i] = ((u) + 1) % USES
#endif

#define SLOT(i, p, u, st) (s_pid[i] == (p) && s_use[i] == (u) && s_st[i] == (st))
#define LINESOF(b) ((((b) & 1) -> LBIT(s_line[0]) : 0) | (((b) & 2) -> LBIT(s_line[1]) : 0))

#define CPID(pk, i) ((pk) -> p_pid[i] : c_pid[i])
#define CUSE(pk, i) ((pk) -> p_use[i] : c_use[i])

/* File::Append / AppendParts: the lines `parts` whole in the owner's file f. (b) only lines of
   that file; (a) each once. */
inline AddLines() {
  for (i : 0 .. NL - 1) {
    assert((parts & LBIT(i)) == 0 || linefile[i] == f)   /* (b) a line in another file */
  }
  i = 0;
  assert((content[f] & parts) == 0);   /* (a) a line written twice */
  content[f] = content[f] | parts;
  lastapp[f] = parts;
  parts = 0
}

/* FreeSlotsOfTheGone(candidates), by the owner, inside an atomic step: for each slot, its word,
   WriterGone, the ready bit of a ready one, and CAS to FREE with the use count moved on. */
inline Sweep(cands) {
  for (i : 0 .. NS - 1) {
    if
    :: ((cands) & (1 << i)) && s_st[i] != FREE && GONE(i) ->
       if
       :: s_st[i] == READY ->
          ready = ready & ~(1 << i);
#ifndef FAULT_PARKED_WORDS
          /* a ready slot freed leaves the batches that wait to be settled */
          rec_batch = rec_batch & ~(1 << i);
          p_batch = p_batch & ~(1 << i)
#endif
       :: else
       fi;
       FREESLOT(i, s_use[i])
    :: else
    fi
  }
  i = 0
}

/* MarkDone(b, batch, carried): the carried words of the record (pkv 0) or of the parked append
   (pkv 1). */
inline MarkDone(bv, pkv) {
  atomic {
    /* MarkDone: the slots whose words are still the carried ones; their ready bits first */
    held = 0;
    for (i : 0 .. NS - 1) {
      if
      :: ((bv) & (1 << i)) && SLOT(i, CPID(pkv, i), CUSE(pkv, i), READY) ->
         held = held | (1 << i)
      :: else
      fi
    }
    ready = ready & ~held;
    i = 0
  }
  do
  :: atomic {
       held != 0 ->
       /* MarkDone: one slot's word stored as DONE (the carried word's pid and count) */
       i = ((held & 1) -> 0 : 1);
       s_pid[i] = CPID(pkv, i);
       s_use[i] = CUSE(pkv, i);
       s_st[i] = DONE;
       held = held & ~(1 << i);
       i = 0
     }
  :: held == 0 -> break
  od
}

/* SettleAppend, inside an atomic step: the size of file gf against before and length; only a
   file that ends inside the append is cut back to before (ftruncate). settle: 1 cut back or
   untouched (the carried lines wait still), 2 whole (they are to be marked done). */
inline Settle(gf) {
  if
  :: wst[gf] == W_TORN ->
     content[gf] = content[gf] & ~lastapp[gf];
     lastapp[gf] = 0;
     tail[gf] = 0;
     wst[gf] = W_NONE;
     settle = 1
  :: wst[gf] == W_NONE -> settle = 1
  :: wst[gf] == W_WHOLE -> settle = 2
  fi
}

/* NamedMutexHandle::RepairUnfinishedAppend(own: the writer's file f), by an owner right after
   its wait. */
inline Repair() {
  atomic {
    settle = 0;
    if
    :: rec_app ->
#ifndef FAULT_PARKED_WORDS
       /* RepairAppend: the batch keeps only the slots that still hold the carried words (the
          others were marked done, or freed): a word is never compared after its slot moved on */
       for (i : 0 .. NS - 1) {
         if
         :: !SLOT(i, c_pid[i], c_use[i], READY) -> rec_batch = rec_batch & ~(1 << i)
         :: else
         fi
       }
       i = 0;
#endif
       /* RepairAppend -> FindAppendedFile: the recorded absolute path, checked by identity
          (birth included), else the caller's own descriptor when it is that file */
       g = NOFILE;
       if
       :: at[path[rec_f]] != NOFILE && SAME(at[path[rec_f]], rec_f) -> g = at[path[rec_f]]
       :: else ->
          if
          :: SAME(f, rec_f) -> g = f
          :: else
          fi
       fi;
       if
       :: g != NOFILE ->
          Settle(g)
       :: else ->
#ifdef FAULT_DONE_UNFOUND
          settle = 2   /* (the fault) the file not found: the append taken for whole */
#else
          if
          :: p_act && !(SAME(p_f, rec_f) && p_batch == rec_batch) ->
             skip   /* RepairAppend: the parking place is taken: the record stays open */
          :: else ->
             if
             :: !p_act ->
                /* RepairAppend: the append parked (ParkedAppend), its carried words with it */
                p_f = rec_f;
                p_batch = rec_batch;
                for (i : 0 .. NS - 1) { p_pid[i] = c_pid[i]; p_use[i] = c_use[i] }
                i = 0;
                p_act = 1
             :: else   /* parked already, by an owner killed before it closed the record */
             fi;
             settle = 1
          fi
#endif
       fi;
       g = 0
    :: else
    fi
  }
  if
  :: settle == 2 && rec_batch != 0 -> MarkDone(rec_batch, 0)
  :: else
  fi;
  if
  :: settle != 0 ->
     /* RepairAppend: r.batch = 0; CloseRecord */
     atomic { rec_batch = 0; rec_app = 0; settle = 0 }
  :: else
  fi;
  atomic {
    if
    :: p_act && SAME(f, p_f) ->
       /* RepairUnfinishedAppend -> SettleParked: the parked file is this writer's own: fstat of
          its descriptor, SettleAppend */
       Settle(f);
       pk = 1
    :: else
    fi
  }
  if
  :: pk ->
     if
     :: settle == 2 && p_batch != 0 -> MarkDone(p_batch, 1)
     :: else
     fi;
     atomic { p_act = 0; pk = 0; settle = 0 }   /* SettleParked: p.active = 0 */
  :: else
  fi
}

/* NamedMutexHandle::AppendOwned: the owner's own line, and the lines it carries */
inline AppendOwned() {
  atomic {
    assert(tail[f] == 0);   /* (c) a torn append before the next owner's */
    if
    :: rec_app ->
       inplain = 1   /* AppendOwned: an earlier append is unsettled: File::Append, no record */
    :: else ->
       /* AppendOwned -> RecordNewFile: the record names the owner's file */
       if
       :: !SAME(rec_f, f) -> rec_f = f
       :: else
       fi;
       /* AppendJoined: the ready bits, less the slots of a parked append that still hold its
          lines; each ready line of the same file for certain (and StampCarried) is carried, its
          word kept in carried */
       g = ready;
       if
       :: p_act ->
          for (i : 0 .. NS - 1) {
            if
            :: (p_batch & (1 << i)) && SLOT(i, p_pid[i], p_use[i], READY) -> g = g & ~(1 << i)
            :: else
            fi
          }
       :: else
       fi;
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
               held = held | (1 << i)   /* StampCarried: the line was built in another second */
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
       rec_app = 1;
       wst[f] = W_NONE;
       inwrite = 1
    fi
  }
  if
  :: inplain ->
     atomic { parts = LBIT(line); AddLines(); tail[f] = 0; inplain = 0 }
  :: else ->
     atomic {
       /* RecordedAppend -> File::AppendParts: one writev, the own line first, then the others */
       assert((LINESOF(batch) & LBIT(line)) == 0 &&
              (batch != ALLSLOTS || s_line[0] != s_line[1]));   /* (a) a line twice in one write */
       parts = LBIT(line) | LINESOF(batch);
       AddLines();
       tail[f] = 0;
       wst[f] = W_WHOLE;
       inwrite = 0
     }
     if
     :: batch != 0 -> MarkDone(batch, 0)
     :: else
     fi;
     atomic { rec_app = 0; batch = 0 }   /* CloseRecord */
  fi
}

/* A writer process: LogTargetDefault::WriteEntryAs for each of its lines. */
proctype Writer(byte me; byte myns; byte first; byte n) {
  byte f = NOFILE;       /* its target's file */
  byte k;
  byte line;
  byte mine = NS;        /* its slot */
  byte use;              /* the use count of its claimed word */
  byte i, g, held, settle, batch, parts;
  bit inwrite, inplain, pk;

  {
    atomic {
      /* LogTargetDefault::Open: pids 1 and 2 have a/x.log open; pid 3 opens its path now: a/x.log
         while it is there, or a file made anew (O_CREAT) at a/x.log or at b/x.log, which ext4
         gives the inode number of a file that is gone (no link, nobody has it open) */
      if
      :: me != 3 -> f = F0
      :: me == 3 && at[PA] == F0 -> f = F0; hold[F0]++
      :: me == 3 && at[PA] == NOFILE -> f = F1; path[F1] = PA
      :: me == 3 -> f = F1; path[F1] = PB
      fi;
      if
      :: f == F1 ->
         inode[F1] = ((at[PA] != F0 && hold[F0] == 0) -> inode[F0] : 2);
         birth[F1] = 2;
         at[path[F1]] = F1;
         hold[F1] = 1
      :: else
      fi;
      for (i : first .. first + n - 1) { linefile[i] = f }
      i = 0;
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
         /* WaitOrHandOver: the slot's head (the file's device, inode, birth; PidNamespace) and
            line; then CAS CLAIMED -> READY, which fails when the slot was freed as if we were
            gone */
         s_file[mine] = f;
         s_ns[mine] = myns;
         s_line[mine] = line;
         if
         :: SLOT(mine, me, use, CLAIMED) -> s_st[mine] = READY
         :: else -> mine = NS; use = 0; goto WAIT
         fi
       }
       ready = ready | (1 << mine);   /* WaitOrHandOver: the ready bit */
       /* WaitOrHandOver's loop: the word as it looks now; the mutex taken when it looks free */
       if
       :: atomic {
            SLOT(mine, me, use, DONE) ->
            /* WaitOrHandOver: done: CAS DONE -> FREE (use + 1); handed over: (a) */
            FREESLOT(mine, use);
            mine = NS;
            use = 0;
            told[line] = 1;
            assert((content[f] & LBIT(line)) != 0);   /* (a) handed over, not in its file */
            k++;
            line = first + k;
            goto LOOP
          }
       :: atomic {
            !SLOT(mine, me, use, DONE) && !SLOT(mine, me, use, READY) ->
            mine = NS; use = 0; goto WAIT   /* freed by someone who took us for gone */
          }
       :: atomic { MUTEX_FREE -> mutex = me; goto TAKEN }
       fi;
TAKEN:
       /* WaitOrHandOver: the mutex taken while waiting: RepairUnfinishedAppend(&file) */
       Repair();
       atomic {
         if
         :: SLOT(mine, me, use, DONE) ->
            /* WaitOrHandOver: done after all: CAS DONE -> FREE; Release; handed over: (a) */
            FREESLOT(mine, use);
            mine = NS;
            use = 0;
            mutex = 0;
            told[line] = 1;
            assert((content[f] & LBIT(line)) != 0);   /* (a) handed over, not in its file */
            goto RELEASED
         :: else ->
            /* WaitOrHandOver: not appended: the ready bit cleared, the slot taken back (CAS
               READY -> FREE); the line is appended as owner */
            ready = ready & ~(1 << mine);
            if
            :: SLOT(mine, me, use, READY) ->
               FREESLOT(mine, use)
            :: else
            fi;
            mine = NS;
            use = 0;
            goto APPEND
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
       Repair();   /* WriteEntryAs: RepairUnfinishedAppend(&file_) */
APPEND:
       AppendOwned();   /* WriteEntryAs -> WriteLine -> AppendOwned */
       atomic {
         /* Release: pthread_mutex_unlock; WriteEntryAs returns: (a) */
         mutex = 0;
         told[line] = 1;
         assert((content[f] & LBIT(line)) != 0)   /* (a) written, not in its file */
       }
RELEASED:
       /* the next line */
       atomic { k++; line = first + k }
    :: else -> break
    od;
    atomic { fin[me] = 1; hold[f]--; k = 0; line = 0 }   /* the process ends: its files closed */
  } unless {
    atomic {
      killreq[me] ->
      /* SIGKILL. Inside a write, a piece of it may be in the file, its first parts whole. */
      if
      :: inwrite ->
         if
         :: skip
         :: tail[f] = 1; wst[f] = W_TORN; parts = 0; AddLines()
         :: batch != 0 -> tail[f] = 1; wst[f] = W_TORN; parts = LBIT(line); AddLines()
         :: batch == ALLSLOTS ->
            tail[f] = 1; wst[f] = W_TORN; parts = LBIT(line) | LBIT(s_line[0]); AddLines()
         fi
      :: inplain ->
         if
         :: skip
         :: tail[f] = 1; parts = 0; AddLines()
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
   run; the user removes a/x.log (rm), at any time or never; and when every writer returned or
   died, (a): each line told written is whole in its own file. */
init {
  byte i;
  atomic {
    inode[F0] = 1; birth[F0] = 1; path[F0] = PA;
    at[PA] = F0; at[PB] = NOFILE;
    hold[F0] = 2;                 /* pids 1 and 2 */
    for (i : 0 .. NL - 1) { linefile[i] = NOFILE }
    i = 0;
    wns[1] = 1; wns[2] = 2; wns[3] = 1;   /* pid namespaces 1 and 2 (0: cannot be told) */
    run Writer(1, 1, 0, LINES1);
    run Writer(2, 2, LINES1, 1);
    run Writer(3, 1, LINES1 + 1, LINES3)
  }
  do
  :: atomic { kills < MAXKILLS && !dead[1] && !fin[1] && !killreq[1] -> killreq[1] = 1; kills++ }
  :: atomic { kills < MAXKILLS && !dead[2] && !fin[2] && !killreq[2] -> killreq[2] = 1; kills++ }
  :: atomic { kills < MAXKILLS && !dead[3] && !fin[3] && !killreq[3] -> killreq[3] = 1; kills++ }
  :: atomic { at[PA] == F0 -> at[PA] = NOFILE }
  :: break   /* no more: weak fairness never forces a kill */
  od;
  atomic {
    (fin[1] || dead[1]) && (fin[2] || dead[2]) && (fin[3] || dead[3]) ->
    for (i : 0 .. NL - 1) {
      assert(!told[i] || (content[linefile[i]] & LBIT(i)))   /* (a) not in its file at the end */
    }
  }
}

/* (d) every writer's call returns, unless it is killed (checked under weak fairness) */
ltl returns { <> ((fin[1] || dead[1]) && (fin[2] || dead[2]) && (fin[3] || dead[3])) }
