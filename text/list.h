// The one list shape every record chain uses: doubly linked, the first
// element's prev points at the last element, the last element's next is empty.
#pragma once

// Appends x at the end of the list whose first element is head.
template <class T>
void list_append(T*& head, T* x) {
    x->next = nullptr;
    if (head == nullptr) {
        head = x;
        x->prev = x;
        return;
    }
    T* last = head->prev;
    x->prev = last;
    last->next = x;
    head->prev = x;
}

// Unlinks x, which must be an element of the list; x keeps no links.
template <class T>
void list_remove(T*& head, T* x) {
    if (x == head) {
        head = x->next;
        if (head != nullptr) head->prev = x->prev;
    } else {
        x->prev->next = x->next;
        if (x->next != nullptr)
            x->next->prev = x->prev;
        else
            head->prev = x->prev;
    }
    x->next = nullptr;
    x->prev = nullptr;
}

// Inserts x in front of at, an element of the list; at == nullptr appends.
template <class T>
void list_insert_before(T*& head, T* at, T* x) {
    if (at == nullptr) {
        list_append(head, x);
        return;
    }
    x->next = at;
    x->prev = at->prev;
    if (at == head) {
        head = x;
    } else {
        at->prev->next = x;
    }
    at->prev = x;
}

// Appends every element of tail (a list of its own) to head; tail is emptied.
template <class T>
void list_concat(T*& head, T*& tail) {
    if (tail == nullptr) return;
    if (head == nullptr) {
        head = tail;
    } else {
        T* last_of_tail = tail->prev;
        head->prev->next = tail;
        tail->prev = head->prev;
        head->prev = last_of_tail;
    }
    tail = nullptr;
}

// Releases every element with free_one, following next.
template <class T, class F>
void list_free(T* head, F free_one) {
    while (head != nullptr) {
        T* next = head->next;
        free_one(head);
        head = next;
    }
}
