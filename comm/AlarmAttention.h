#pragma once

// What a polled row asks of the operator. An alarm is announced (its window brought up) once,
// when it becomes new; while nobody acknowledges it, every further reply only reminds (the
// tone and its mark), so that a standing alarm never takes the screen from the operator again.
enum class AlarmAttention {
    None,
    Remind,
    Announce,
};
