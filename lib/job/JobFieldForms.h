// The job model's classes that travel in the plain field-pair form: each of
// their fields is one framed value (lists and sets aside), so a reader under
// a field view (sdo/FieldView.h) can read past them without making them.
// The execution machine of a step's machine set is one of them too.
// Keeps no state; safe from any thread on a view not yet shared.
#pragma once

class FieldView;

// Adds the type codes of those classes to the view.
void add_job_field_forms(FieldView& view);
